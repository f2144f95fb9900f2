// "Save Scratchpad as PNG…": the empty alert only without a picture, a failed snapshot or copy
// shown with its sentence, the suggested name, and the atomic copy of the very bytes.

#include "studio/screens/lessons/ScratchpadSave.h"
#include "core/support/Error.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Drives a ScratchpadSave through its signals, with real files in a temporary directory. Each test
// passes the constructor a snapshot function, connects an Answers recorder before it calls save()
// or copyTo(), then pumps the Qt event loop here until the recorder holds one answer per call. The
// count sums all three signals, so an answer of the wrong kind also ends the wait, and the checks
// after it tell which one came. A wait that runs out of time returns false, which ASSERT_TRUE
// turns into a failure.
bool spinUntil(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

struct Answers {
    std::vector<QString> alerts;
    std::vector<std::pair<QString, QString>> chosen;
    std::vector<QString> saved;
    // The lambdas capture this, so the recorder must stay where it was built and still exist
    // whenever save emits.
    explicit Answers(ScratchpadSave& save)
    {
        QObject::connect(&save, &ScratchpadSave::alert, [this](const QString& t) { alerts.push_back(t); });
        QObject::connect(&save, &ScratchpadSave::chooseDestination,
            [this](const QString& p, const QString& n) { chosen.emplace_back(p, n); });
        QObject::connect(&save, &ScratchpadSave::saved, [this](const QString& p) { saved.push_back(p); });
    }
    std::size_t count() const { return alerts.size() + chosen.size() + saved.size(); }
};

TEST(ScratchpadSave, EmptyOnlyWithoutAPictureAndFailuresSayWhy)
{
    TempDir dir;
    const fs::path picture = dir / "scratchpad.png";
    writeFile(picture, "\x89PNG fake");
    struct Case {
        std::function<std::optional<fs::path>(const fs::path&)> snapshot;
        const char* alert; // none: the save panel is asked for
    };
    const Case cases[] = {
        { [](const fs::path&) { return std::optional<fs::path>(); }, ScratchpadSave::emptyText },
        { [](const fs::path&) -> std::optional<fs::path> {
             throw Error("The scratchpad could not be drawn.");
         },
            "The scratchpad could not be drawn." },
        { [&](const fs::path&) { return std::optional(picture); }, nullptr },
    };
    for (const Case& c : cases) {
        ScratchpadSave save(c.snapshot);
        Answers answers(save);
        // The lesson path is never created on disk: the snapshot functions ignore their argument.
        save.save(QString::fromStdString((dir / "L.glyphory").string()), QStringLiteral("Light / Shadow: 1"));
        ASSERT_TRUE(spinUntil([&] { return answers.count() == 1; }));
        if (c.alert) {
            ASSERT_EQ(answers.alerts.size(), 1u);
            EXPECT_EQ(answers.alerts[0].toStdString(), c.alert);
        } else {
            ASSERT_EQ(answers.chosen.size(), 1u);
            EXPECT_EQ(answers.chosen[0].first.toStdString(), picture.string());
            // The slash and the colon each become a hyphen and the spaces stay, then "
            // Scratchpad.png" is added.
            EXPECT_EQ(answers.chosen[0].second.toStdString(), "Light - Shadow- 1 Scratchpad.png");
        }
    }
}

TEST(ScratchpadSave, CopiesTheBytesAtomicallyOrSaysWhyNot)
{
    TempDir dir;
    const fs::path picture = dir / "scratchpad.png";
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes += std::string(100000, '\x07');
    writeFile(picture, bytes);
    // copyTo() is given the picture's path directly, so this snapshot returns nothing.
    ScratchpadSave save([](const fs::path&) { return std::optional<fs::path>(); });
    Answers answers(save);

    const fs::path target = dir / "out" / "Mine Scratchpad.png";
    fs::create_directories(target.parent_path());
    // An older file at the target makes the copy prove that it replaces.
    writeFile(target, "old");
    save.copyTo(QString::fromStdString(picture.string()),
        QUrl::fromLocalFile(QString::fromStdString(target.string())));
    ASSERT_TRUE(spinUntil([&] { return answers.count() == 1; }));
    ASSERT_EQ(answers.saved.size(), 1u);
    EXPECT_EQ(readFile(target), bytes);
    EXPECT_TRUE(atomicWriteTemporaries(target.parent_path()).empty());

    save.copyTo(QString::fromStdString(picture.string()),
        QUrl::fromLocalFile(QString::fromStdString((dir / "missing" / "x.png").string())));
    // The recorder still holds the first copy's answer, so the second brings the count to 2.
    ASSERT_TRUE(spinUntil([&] { return answers.count() == 2; }));
    ASSERT_EQ(answers.alerts.size(), 1u);
    EXPECT_FALSE(answers.alerts[0].isEmpty());
    // A failed copy must not create the missing folder.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

} // namespace
} // namespace glyphory
