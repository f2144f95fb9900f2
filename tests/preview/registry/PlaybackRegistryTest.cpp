// The playback registry with silent players: only the active owner's players keep playing,
// released players are skipped and forgotten, and the alive line counts and names them.

#include "preview/sound/PlaybackRegistry.h"
#include "preview/engine/PreviewClock.h"
#include "preview/engine/VirtualClockPlayer.h"

#include <gtest/gtest.h>

namespace glyphory::preview {
namespace {

class PlaybackRegistryTest : public ::testing::Test {
protected:
    std::unique_ptr<VirtualClockPlayer> playing()
    {
        auto p = std::make_unique<VirtualClockPlayer>(m_clock, 60);
        p->play();
        return p;
    }
    VirtualPreviewClock m_clock;
    QStringList m_lines;
    PlaybackRegistry m_registry { [this](const QString& line) { m_lines << line; } };
    const QString a = QStringLiteral("LessonPreview-A");
    const QString b = QStringLiteral("LessonPreview-B");
};

TEST_F(PlaybackRegistryTest, RegisteringPausesUnlessTheOwnerIsActive)
{
    auto nobody = playing();
    m_registry.registerPlayer(nobody.get(), a);
    EXPECT_EQ(nobody->rate(), 0);

    m_registry.activate(a);
    const auto linesBefore = m_lines.size();
    auto own = playing();
    m_registry.registerPlayer(own.get(), a);
    EXPECT_GT(own->rate(), 0);
    auto other = playing();
    m_registry.registerPlayer(other.get(), b);
    EXPECT_EQ(other->rate(), 0);

    // The same player again: one entry, under the latest owner.
    other->play();
    m_registry.registerPlayer(other.get(), a);
    EXPECT_GT(other->rate(), 0);
    EXPECT_EQ(m_registry.entryCount(), 3u);
    EXPECT_EQ(m_lines.size(), linesBefore); // registration neither prunes nor logs
}

TEST_F(PlaybackRegistryTest, ActivatePauseAndPrune)
{
    auto a1 = playing(), a2 = playing(), b1 = playing();
    m_registry.activate(a);
    m_registry.registerPlayer(a1.get(), a);
    m_registry.registerPlayer(a2.get(), a);
    m_registry.registerPlayer(b1.get(), b);
    b1->play();

    m_registry.activate(a);
    EXPECT_GT(a1->rate(), 0);
    EXPECT_EQ(b1->rate(), 0);
    EXPECT_EQ(m_lines.last(),
        QStringLiteral("Players alive: 3 [LessonPreview-A, LessonPreview-A, LessonPreview-B]"));

    // Pausing an owner that is not active leaves the active one.
    b1->play();
    m_registry.pause(b);
    EXPECT_EQ(b1->rate(), 0);
    EXPECT_EQ(m_registry.activeOwner(), a);

    // A released player is skipped and forgotten; leaving the active owner leaves nobody.
    a2.reset();
    m_registry.leave(a);
    EXPECT_EQ(a1->rate(), 0);
    EXPECT_FALSE(m_registry.activeOwner().has_value());
    EXPECT_EQ(m_lines.last(), QStringLiteral("Players alive: 2 [LessonPreview-A, LessonPreview-B]"));

    // Nobody active pauses every live player.
    a1->play();
    b1->play();
    m_registry.activate(std::nullopt);
    EXPECT_EQ(a1->rate(), 0);
    EXPECT_EQ(b1->rate(), 0);

    b1.reset();
    m_registry.prune();
    EXPECT_EQ(m_lines.last(), QStringLiteral("Players alive: 1 [LessonPreview-A]"));
}

} // namespace
} // namespace glyphory::preview
