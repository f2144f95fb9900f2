// The lesson screen's look options over a real preview model and a copy of the sample lesson:
// each control queues its one operation (nothing changes at the click) and the lesson and the
// preview end up with its fields; what is offered in each format and camera spot; the shadow
// rows' exact matching; the export settings touch no file; the stage background block loads,
// writes, removes and, when a write is refused, shows the saved value again.

#include "tests/studio/lessonscreen/LessonScreenFixture.h"

#include "studio/screens/lesson/LessonLookOptions.h"
#include "studio/screens/lesson/RecordedLessonAppearanceOptions.h"

namespace glyphory::test {
namespace {

using studio::LessonLookOptions;
using studio::RecordedLessonAppearanceOptions;

// `jq -r <filter> <file>` without its last line feed.
std::string jq(const std::string& filter, const std::filesystem::path& file)
{
    // With -r a plain string prints without quotes, but @csv still puts quotes around strings,
    // which is why one expected value below contains them.
    const auto r = runProcess("jq", { "-r", filter, file.string() });
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    // A failure comes back as text instead of stopping the test; the comparison in the caller then
    // fails and prints what jq complained about.
    return r.exitCode == 0 ? out : "jq failed: " + r.err;
}

class LookOptionsTest : public LessonScreenFixture {
protected:
    // The titles of the selected tiles of a list.
    static std::vector<std::string> selected(const QVariantList& tiles)
    {
        std::vector<std::string> out;
        for (const auto& t : tiles)
            if (t.toMap().value(QStringLiteral("selected")).toBool())
                out.push_back(t.toMap().value(QStringLiteral("title")).toString().toStdString());
        return out;
    }
    static std::vector<std::string> titles(const QVariantList& tiles)
    {
        std::vector<std::string> out;
        for (const auto& t : tiles)
            out.push_back(t.toMap().value(QStringLiteral("title")).toString().toStdString());
        return out;
    }
    // Writes the look into the lesson and re-applies it, as the queue would.
    void setLook(studio::LessonScreen& screen, const LookChange& change)
    {
        // The job runs later from the queue, so the change is captured by copy. Going to the
        // controller directly also allows spots that no tile offers, such as midLeft.
        screen.controller().enqueue([&screen, change]() -> QCoro::Task<void> {
            QCoro::Task<void> save = screen.controller().saveLook(change);
            co_await std::move(save);
        });
        // Callers read the lesson and the tiles right after this returns, so the queued save has
        // to be finished first.
        settleQueue(screen.controller());
    }
};

TEST_F(LookOptionsTest, EachControlQueuesItsOperationAndTheLessonGetsItsFields)
{
    // The start values differ from what the first rows below set: the spot moves from edgeTopLeft
    // to seamBottom, the card shadow goes from soft to strong and the ink shadow from none to
    // standard.
    const auto bundle = copyLesson([](Project& p) {
        p.aspect = LessonAspect::wide;
        p.selfiePlacement = SelfiePlacement::edgeTopLeft;
        p.cardShadow = ShadowSettings::soft;
        p.inkShadow = ShadowSettings::none;
    });
    auto screen = makeScreen(bundle);
    LessonLookOptions look;
    look.setScreen(screen.get());
    auto& model = screen->model();

    // The rows share one lesson and run in order, each starting from what the one before left. The
    // tall rows therefore come after the one that switches the aspect.
    const struct {
        std::function<void()> act;
        const char* filter; // jq over project.json after the queue ran
        // For the mirrored row this is worked out while the table is built, before any action
        // runs, so it is the opposite of the starting value. No earlier row changes that value, so
        // the action still flips it to the expected one.
        const char* want;
        std::function<bool()> shown; // the model has it
    } cases[] = {
        { [&] { look.activate(QStringLiteral("stageStyle:dolly")); }, ".stageStyle", "dolly",
            [&] { return model.stageStyle() == StageStyle::dolly; } },
        { [&] { look.activate(QStringLiteral("placement:seamBottom")); }, ".selfiePlacement", "seamBottom",
            [&] { return model.selfiePlacement() == SelfiePlacement::seamBottom; } },
        { [&] { look.activate(QStringLiteral("shape:circle")); }, ".selfieShape", "circle",
            [&] { return model.selfieShape() == SelfieShape::circle; } },
        { [&] { look.activate(QStringLiteral("size:large")); }, ".selfieSize", "large",
            [&] { return model.selfieSize() == SelfieSize::large; } },
        { [&] { look.setMirrored(!model.selfieMirrored()); }, ".selfieMirrored | tostring",
            model.selfieMirrored() ? "false" : "true", [&] { return true; } },
        { [&] { look.setUpsideDown(true); }, ".selfieUpsideDown", "true",
            [&] { return model.selfieUpsideDown(); } },
        { [&] { look.setCardShadowChoice(2); },
            "[.cardShadow.distance, .cardShadow.opacity, .cardShadow.feather]|@csv", "0.85,0.7,0.8",
            [&] { return model.cardShadow() == ShadowSettings::strong; } },
        { [&] { look.setCardShadowChoice(0); },
            "[.cardShadow.distance, .cardShadow.opacity, .cardShadow.feather]|@csv", "0,0,0",
            [&] { return model.cardShadow() == ShadowSettings::none; } },
        { [&] { look.setInkShadowChoice(1); },
            "[.inkShadow.distance, .inkShadow.opacity, .inkShadow.feather]|@csv", "0.5,0.5,0.5",
            [&] { return model.inkShadow() == ShadowSettings::standard; } },
        { [&] { look.activate(QStringLiteral("aspect:tall")); }, ".aspect", "tall",
            [&] { return model.aspect() == LessonAspect::tall; } },
        { [&] { look.activate(QStringLiteral("tallStyle:bare")); }, ".tallStyle", "bare",
            [&] { return model.tallStyle() == TallStyle::bare; } },
        { [&] { look.activate(QStringLiteral("tallLayout:camBottom")); }, ".tallLayout", "camBottom",
            [&] { return model.tallLayout() == TallLayout::camBottom; } },
        { [&] { look.activate(QStringLiteral("bubble:edgeBottomRight")); },
            "[.tallLayout, .selfiePlacement]|@csv", "\"bubble\",\"edgeBottomRight\"",
            [&] {
                // One tile sets both fields. The loop expects a single pending operation, so the
                // two must be saved together and not as two queued steps.
                return model.tallLayout() == TallLayout::bubble
                    && model.selfiePlacement() == SelfiePlacement::edgeBottomRight;
            } },
    };
    for (const auto& c : cases) {
        // The whole file is kept, so a write to any field at the click would show, not just one to
        // the field under test.
        const auto before = readFile(bundle / "project.json");
        c.act();
        // Checked before the queue gets to run. Exactly one means a control neither splits its
        // change nor queues an extra save.
        EXPECT_EQ(screen->controller().pending(), 1u) << c.filter << ": queued, not run at the click";
        EXPECT_EQ(readFile(bundle / "project.json"), before) << c.filter;
        settleQueue(screen->controller());
        // Read with jq from the file itself, so the field names and values on disk are checked
        // independently of the code that loads lessons.
        EXPECT_EQ(jq(c.filter, bundle / "project.json"), c.want) << c.filter;
        EXPECT_TRUE(c.shown()) << c.filter << ": the preview shows it";
    }
    EXPECT_TRUE(model.saveError().isEmpty()) << model.saveError().toStdString();

    // Unknown texts queue nothing.
    for (const char* junk : { "", "shape", "shape:oval", "aspect:square", "colour:red" })
        look.activate(QString::fromLatin1(junk));
    // The segments are 0, 1 and 2, so 3 is just past the end and must be ignored like the unknown
    // texts.
    look.setCardShadowChoice(3);
    // The loop left the queue empty, so one check here covers all the refused inputs together.
    EXPECT_EQ(screen->controller().pending(), 0u);
}

TEST_F(LookOptionsTest, WhatIsOfferedFollowsTheFormatAndSpot)
{
    const auto bundle = copyLesson([](Project& p) { p.aspect = LessonAspect::wide; });
    auto screen = makeScreen(bundle);
    LessonLookOptions look;
    look.setScreen(screen.get());
    const std::string dimmed = "Shape · pick a floating spot to use shapes";

    // Each row changes only the fields it names and keeps the rest from the rows before. The side
    // panel and floor rows stay wide that way, and the last row, which sets only the layout, gets
    // its tall format and its top left spot from the row above it.
    const struct {
        LookChange look;
        // A list and not a single title, so that no selected tile can be expected and a second
        // selected tile by mistake would fail.
        std::vector<std::string> cameraSelected;
        bool shapes;
        // Size and shapes are separate answers: midLeft and floor offer the size without shapes,
        // the side panels and the camera on top offer neither.
        bool size;
    } cases[] = {
        { { .look = { .placement = SelfiePlacement::seamTop, .aspect = LessonAspect::wide } }, { "Top seam" },
            true, true },
        { { .look = { .placement = SelfiePlacement::sidePanel } }, { "Scratchpad + Camera" }, false, false },
        { { .look = { .placement = SelfiePlacement::sidePanelFull } }, { "Big Cam!" }, false, false },
        // Set elsewhere: no tile, no shapes, but the size row.
        { { .look = { .placement = SelfiePlacement::midLeft } }, {}, false, true },
        { { .look = { .placement = SelfiePlacement::floor } }, {}, false, true },
        // Tall with the camera on top: no corner is selected though the lesson keeps a spot.
        { { .look = { .placement = SelfiePlacement::edgeTopLeft,
                .aspect = LessonAspect::tall,
                .tallLayout = TallLayout::camTop } },
            { "Cam top" }, false, false },
        { { .look = { .tallLayout = TallLayout::bubble } }, { "Top left" }, true, true },
    };
    for (const auto& c : cases) {
        setLook(*screen, c.look);
        EXPECT_EQ(selected(look.cameraTiles()), c.cameraSelected);
        EXPECT_EQ(look.shapesAvailable(), c.shapes);
        EXPECT_EQ(look.showsSize(), c.size);
        // The caption follows the shapes alone. For floor it is the dimmed one although the size
        // row is shown.
        EXPECT_EQ(look.shapeCaption().toStdString(), c.shapes ? "Shape" : dimmed);
    }
    // The loop ends with a tall lesson, so these are the tall tiles: the two camera layouts first,
    // then the four bubble corners.
    EXPECT_EQ(titles(look.cameraTiles()),
        (std::vector<std::string> {
            "Cam top", "Cam bottom", "Top left", "Top right", "Bottom left", "Bottom right" }));
    EXPECT_EQ(titles(look.styleTiles()), (std::vector<std::string> { "Framed", "Edge to edge" }));

    // Back to wide before the second set of lists. The same look object has to follow the switch
    // without being given the screen again.
    setLook(*screen, { .look = { .placement = SelfiePlacement::edgeTopLeft, .aspect = LessonAspect::wide } });
    EXPECT_EQ(look.aspect(), QStringLiteral("wide"));
    // Neither floor nor midLeft is in the list, which is why those two rows above select nothing.
    EXPECT_EQ(titles(look.cameraTiles()),
        (std::vector<std::string> { "Top left", "Top right", "Bottom left", "Bottom right", "Top seam",
            "Bottom seam", "Scratchpad + Camera", "Big Cam!" }));
    EXPECT_EQ(titles(look.styleTiles()), (std::vector<std::string> { "Flat", "Open book", "Dolly" }));
    EXPECT_EQ(
        titles(look.shapeTiles()), (std::vector<std::string> { "Rounded", "Circle", "Square", "Wide" }));
}

TEST_F(LookOptionsTest, ShadowRowsMatchExactly)
{
    // Only an exact none gives 0 and only an exact strong gives 2; anything else counts as 1. A
    // feather of 0.79 instead of 0.8 is enough to leave strong, and a feather of 0.01 with zero
    // distance and opacity is enough to leave none.
    const struct {
        ShadowSettings shadow;
        int segment;
    } cases[] = {
        { ShadowSettings::none, 0 },
        { ShadowSettings::strong, 2 },
        { ShadowSettings::standard, 1 },
        { ShadowSettings::soft, 1 }, // (0.25, 0.3, 0.3)
        { { 0.85, 0.7, 0.79 }, 1 },
        { { 0, 0, 0.01 }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(studio::shadowSegment(c.shadow), c.segment) << c.shadow.distance << "," << c.shadow.feather;
    // The way back is not an exact inverse. Soft reads as segment 1, but segment 1 stands for 0.5,
    // 0.5, 0.5, so choosing it replaces a soft shadow with the standard one.
    EXPECT_EQ(studio::shadowForSegment(0), ShadowSettings::none);
    EXPECT_EQ(studio::shadowForSegment(1), (ShadowSettings { 0.5, 0.5, 0.5 }));
    EXPECT_EQ(studio::shadowForSegment(2), (ShadowSettings { 0.85, 0.7, 0.8 }));

    const auto bundle = copyLesson([](Project& p) { p.cardShadow = ShadowSettings::soft; });
    auto screen = makeScreen(bundle);
    LessonLookOptions look;
    look.setScreen(screen.get());
    EXPECT_EQ(look.cardShadow(), 1) << "a soft shadow from the tablet reads Normal";
}

TEST_F(LookOptionsTest, ExportSettingsLeaveTheLessonUntouched)
{
    const auto bundle = copyLesson();
    auto screen = makeScreen(bundle);
    // The settings are changed only once the project is loaded, and the file is read after that,
    // so nothing done by loading can be mistaken for an effect of the settings.
    screen->loadProjectIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return screen->projectLoaded(); }));
    const auto before = readFile(bundle / "project.json");
    int changes = 0;
    // Connected after the load, so only signals from here on are counted.
    QObject::connect(screen.get(), &studio::LessonScreen::changed, [&] { ++changes; });
    // Flipped from its current value, so it is a real change whatever the default is.
    screen->setSharpen(!screen->sharpen());
    screen->setOutputHeight(1440);
    screen->setOutputHeight(2160);
    screen->setOutputHeight(720); // not offered
    // Gives a wrongly queued save the chance to run, so that the file comparison below would catch
    // it.
    settleQueue(screen->controller());
    EXPECT_EQ(screen->outputHeight(), 2160);
    // One each for sharpen, 1440 and 2160. The refused 720 leaves the height at 2160 and sends no
    // signal.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(readFile(bundle / "project.json"), before);
    EXPECT_EQ(m_narrations, 1) << "the preview is not made again";
}

TEST_F(LookOptionsTest, BackgroundLoadsWritesRemovesAndShowsWhatWasSaved)
{
    const auto bundle = copyLesson([](Project& p) { p.stageBackground = "#1c1c1e"; });
    auto screen = makeScreen(bundle);
    RecordedLessonAppearanceOptions options;
    int reads = 0;
    // Connected before the screen is set, because setting it starts the first read and its signal
    // must be counted.
    QObject::connect(&options, &RecordedLessonAppearanceOptions::savedValueRead, [&] { ++reads; });
    options.setScreen(screen.get());
    EXPECT_EQ(options.stageBackground(), std::nullopt) << "read on a worker, not at once";
    // The count is a running total that the later steps build on: 1 after loading, 2 after the two
    // quick choices, 3 after the removal and 5 after the refused write.
    ASSERT_TRUE(waitUntil([&] { return reads == 1; }));
    EXPECT_EQ(options.stageBackground(), QStringLiteral("#1c1c1e"));

    // Two quick choices: each shows at once, both are written in order, the last one stays.
    options.choose(QVariant(QStringLiteral("#E9E2D6")));
    EXPECT_EQ(options.stageBackground(), QStringLiteral("#E9E2D6"));
    options.choose(QVariant(QStringLiteral("#123456")));
    EXPECT_EQ(options.stageBackground(), QStringLiteral("#123456"));
    // Both writes are still waiting although the block already shows the second colour; the shown
    // value runs ahead of the lesson until the queue is done.
    EXPECT_EQ(screen->controller().pending(), 2u);
    settleQueue(screen->controller());
    // Two choices raise the count by one only. If the first one also read back, its older colour
    // could replace the newer choice on show.
    ASSERT_TRUE(waitUntil([&] { return reads == 2; })) << "only the newest choice reads back";
    EXPECT_EQ(jq(".stageBackground", bundle / "project.json"), "#123456");
    EXPECT_EQ(options.stageBackground(), QStringLiteral("#123456"));

    // Black removes the key.
    options.choose(QVariant());
    settleQueue(screen->controller());
    ASSERT_TRUE(waitUntil([&] { return reads == 3; }));
    // Asks for the key itself, because .stageBackground would print null both for a missing key
    // and for one that holds null.
    EXPECT_EQ(jq("has(\"stageBackground\")", bundle / "project.json"), "false");
    EXPECT_EQ(options.stageBackground(), std::nullopt);

    // A refused write: the choice shows, then the saved value again, and the screen says why.
    options.choose(QVariant(QStringLiteral("#F2F2F7")));
    // This choice has to be saved before the journal exists. It is the value the block must fall
    // back to, and its read is the fourth.
    settleQueue(screen->controller());
    options.choose(QVariant(QStringLiteral("#0B1426")));
    // Written after the choice is queued but before the queue runs, so the refusal happens during
    // the save and not at the click.
    writeFile(bundle / "journal.jsonl", "{}\n"); // an unfinished recording refuses the write
    EXPECT_EQ(options.stageBackground(), QStringLiteral("#0B1426"));
    settleQueue(screen->controller());
    // A refused write reads back too, as the fifth read; that is what replaces the unsaved colour
    // on show with the saved one.
    ASSERT_TRUE(waitUntil([&] { return reads == 5; }));
    EXPECT_EQ(options.stageBackground(), QStringLiteral("#F2F2F7")) << "the lesson keeps what it saved";
    EXPECT_FALSE(screen->projectError().isEmpty());
}

} // namespace
} // namespace glyphory::test
