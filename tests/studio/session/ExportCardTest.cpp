// The Session tab's export card over a real session: its five states (which button may run, the
// hint, the render area), the render's lines from "Rendering…" to "Rendered …", and the export
// settings kept across a relaunch.

#include "tests/studio/session/ExportsFixture.h"

#include "studio/screens/session/SessionExportCard.h"

namespace glyphory::test {
namespace {

// Checks SessionExportCard by comparing four of its answers at once as a CardState: whether the
// SPV export may run, whether a render may run, whether the hint shows and whether a render is in
// progress. stateOf takes a fresh snapshot after a change to the session or the render, and the
// stream operator makes a mismatch readable in the test output. The second test follows the card's
// settings into the settings file and back through a new session.
struct CardState {
    bool spv;
    bool render;
    bool hint;
    bool rendering;
    bool operator==(const CardState&) const = default;
};
std::ostream& operator<<(std::ostream& os, const CardState& s)
{
    return os << "{spv " << s.spv << ", render " << s.render << ", hint " << s.hint << ", rendering "
              << s.rendering << "}";
}
CardState stateOf(const SessionExportCard& card)
{
    return { card.canExportSPV(), card.canRender(), card.showsHint(), card.rendering() };
}

TEST(SessionExportCard, FiveStates)
{
    ExportsDesk d;
    SessionController& s = d.session();
    SessionExportCard card(s, nullptr);
    int changes = 0;
    QObject::connect(&card, &SessionExportCard::changed, [&] { ++changes; });

    EXPECT_EQ(stateOf(card), (CardState { false, false, true, false })) << "no lesson open";
    EXPECT_FALSE(card.hasServiceStatus());
    EXPECT_EQ(card.serviceFraction(), -1);

    const ProjectBundle bundle = ProjectBundle::create(d.desk.lessons, "Card");
    bundle.updateProject([](Project& p) { p.duration = 4; });
    s.openLesson(bundle.url());
    // The SPV export needs just an open lesson, while a render also needs content, here the stroke
    // added below.
    EXPECT_EQ(stateOf(card), (CardState { true, false, true, false })) << "open, nothing to render";

    const int before = changes;
    s.addStroke(numberedStroke(1));
    EXPECT_GT(changes, before) << "content arriving redraws the card";
    EXPECT_EQ(stateOf(card), (CardState { true, true, false, false })) << "content, idle";

    for (const bool recording : { true, false }) {
        recording ? s.setRecording(true) : s.setStopping(true);
        EXPECT_EQ(stateOf(card), (CardState { false, false, false, false })) << "recording or stopping";
        s.setRecording(false);
        s.setStopping(false);
    }

    card.renderVideo();
    // The card counts as rendering as soon as renderVideo returns. The render's thread may not
    // have begun by then, so started() is waited for before the first step.
    EXPECT_EQ(stateOf(card), (CardState { true, false, false, true })) << "render running";
    EXPECT_EQ(card.renderProgress(), 0.0);
    EXPECT_EQ(card.renderStatus(), QStringLiteral("Rendering…"));
    ASSERT_TRUE(d.until([&] { return d.renderer->started() == 1; }));
    d.renderer->step({ 0.5, std::nullopt });
    // step returns once the render's thread has reported 0.5, but the card learns of it when the
    // pump, asleep on the hand-moved clock, wakes and passes it on.
    d.timers.advance(SessionExports::pumpSeconds);
    EXPECT_EQ(card.renderProgress(), 0.5);
    EXPECT_FALSE(card.canRender()) << "no second render while one runs";
    d.renderer->step({ std::nullopt, SteeredRendering::End::movie });
    ASSERT_TRUE(d.until([&] { return !card.rendering(); }));
    EXPECT_TRUE(card.renderStatus().startsWith(QStringLiteral("Rendered 42 frames -> ")))
        << card.renderStatus().toStdString();
    EXPECT_EQ(card.renderProgress(), -1);
    EXPECT_EQ(stateOf(card), (CardState { true, true, false, false })) << "the last line stays, idle again";
    EXPECT_TRUE(card.lastError().isEmpty());
}

TEST(SessionExportCard, SettingsAreKeptAndOnlyOfferedHeightsTaken)
{
    ExportsDesk d;
    {
        // The card lives in this block so that it is gone before makeSession replaces the session
        // it was built on.
        SessionExportCard card(d.session(), nullptr);
        EXPECT_EQ(card.outputHeight(), 1080);
        card.setOutputHeight(2160);
        // 720 is not an offered height, so it is ignored and 2160 stays, rather than falling back
        // to 1080.
        card.setOutputHeight(720);
        card.setFast(false);
        card.setRemovePenTaps(false);
        EXPECT_EQ(card.outputHeight(), 2160);
    }
    const Defaults stored { d.desk.dir / "settings.ini" };
    EXPECT_EQ(stored.exportOutputHeight(), 2160) << "kept as an integer in the settings file";
    d.desk.makeSession(); // a relaunch
    SessionExportCard card(*d.desk.session, nullptr);
    EXPECT_EQ(card.outputHeight(), 2160);
    EXPECT_FALSE(card.fast());
    EXPECT_FALSE(card.removePenTaps());
}

} // namespace
} // namespace glyphory::test
