// The Lessons tab's model over a real library on real files: shown pauses then scans, rows follow
// rescans in place, Trash reasons and failures, one rename per commit, open only what the session
// has open, and the webcam line from the project.

#include "studio/screens/lessons/LessonsModel.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/lesson/ProjectBundle.h"
#include "core/library/MacLessonLibrary.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "studio/screens/lessons/LessonTexts.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Turns the event loop until the condition holds or the time is up. processEvents with a time
// limit does not wait for new events, so this polls. The condition is asked once more at the end,
// so one that came true in the last turn still counts.
bool spinUntil(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The log lines of one category, while alive.
class LogCapture {
public:
    // Installs the handler and starts with an empty list. Messages of other categories are dropped
    // while the capture lives, not passed on to the previous handler.
    explicit LogCapture(const char* category)
    {
        s_category = category;
        s_lines.clear();
        m_previous
            = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
                  if (context.category && s_category == context.category)
                      s_lines.push_back(text.toStdString());
              });
    }
    // Puts the previous handler back, so the capture ends with its scope.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    const std::vector<std::string>& lines() const { return s_lines; }

private:
    // Qt takes a plain function pointer as handler, so the lambda cannot capture anything and its
    // state has to be static. Two captures at once would therefore share one category and one
    // list.
    static inline std::string s_category;
    static inline std::vector<std::string> s_lines;
    QtMessageHandler m_previous;
};

// A real library and activity centre over a temporary folder, with the session replaced by plain
// fields. The callbacks read those fields at each call, so a test changes the session by assigning
// to them. They also hold this object's address, so the fixture must stay where it was built.
struct Fixture {
    TempDir dir;
    fs::path root = dir / "Lessons";
    QuietDesktop desktop;
    Defaults defaults { dir / "settings.ini" };
    ManualClock clock;
    ExportCalibration calibration { { defaults, clock } };
    ExportActivityCenter activity { { calibration, clock }, quietActivityOptions(desktop) };
    std::vector<std::string> events;
    int titleWrites = 0;
    std::unique_ptr<MacLessonLibrary> library;

    // The session as the tab sees it.
    std::optional<fs::path> openBundle;
    bool recording = false;
    bool acceptsOpen = true;
    std::optional<std::string> sessionError;
    std::vector<std::pair<std::optional<std::string>, fs::path>> retitled;
    int previews = 0;
    // Declared last and so destroyed first, while the library, the activity centre and the session
    // fields it was given still exist.
    std::unique_ptr<LessonsModel> model;

    Fixture()
    {
        fs::create_directories(root);
        MacLessonLibrary::Options options;
        // Short, so that a second scan in a test does not have to wait long for its turn.
        options.scanSpacing = std::chrono::milliseconds(10);
        // Writes the title to the real project and counts the call, which lets a test tell one
        // write from two that leave the same text.
        options.writeTitle = [this](const fs::path& bundle, const std::optional<std::string>& title) {
            ++titleWrites;
            ProjectBundle(bundle).updateProject([&](Project& p) { p.title = title; });
        };
        library = std::make_unique<MacLessonLibrary>(
            activity,
            [this] {
                // The library asks for its places when it scans, so this entry marks the scan in
                // the same list in which pausePlayback marks the pause.
                events.push_back("scan");
                return LibraryPlaces { { root }, dir / "Exports", {} };
            },
            options);
        LessonsSession session {
            .view =
                [this] {
                    return SessionView { openBundle, recording, false };
                },
            .open =
                [this](const fs::path& bundle) {
                    // An accepted lesson becomes the open one and clears the earlier error. A
                    // refusal leaves openBundle as it was and sets only the error, so the model
                    // has to look at the session afterwards to learn the result.
                    if (acceptsOpen) {
                        openBundle = bundle;
                        sessionError.reset();
                    } else {
                        sessionError = "Couldn't open the lesson.";
                    }
                },
            .lastError = [this] { return sessionError; },
            .retitleOpenLesson
            = [this](std::optional<std::string> title, fs::path bundle) -> QCoro::Task<void> {
                // The arguments are taken by value, so they belong to the coroutine and can be
                // moved into the record.
                retitled.emplace_back(std::move(title), std::move(bundle));
                co_return;
            },
        };
        model = std::make_unique<LessonsModel>(LessonsModel::Collaborators {
            .library = *library,
            .activity = activity,
            .revealer = desktop,
            .session = std::move(session),
            .pausePlayback = [this] { events.push_back("pause"); },
            .showPreview = [this] { ++previews; },
            .thumbnails = {},
        });
    }

    // Writes a lesson into the library's folder and returns its bundle. The model learns of it
    // only through a later scan.
    fs::path lesson(const std::string& name, const Uuid& id, double duration = 10,
        const std::function<void(Project&)>& edit = {})
    {
        return writeLibraryLesson(root, name, id, duration, edit);
    }
    // Asks for a scan and waits until the count of completed ones has risen and none is running.
    // The count is read before the request, so an earlier scan cannot satisfy the wait. A failed
    // assertion leaves only this helper, not the test that called it.
    void scan()
    {
        const int before = library->completedScans();
        library->requestScan();
        ASSERT_TRUE(spinUntil([&] { return library->completedScans() > before && !library->scanning(); }));
    }
    QVariant role(int row, int role) const { return model->data(model->index(row), role); }
    // Finds a row by its lesson and returns -1 when the lesson is not listed. Tests use it because
    // the library, not the order of writing, decides the order of rows.
    int rowOf(const Uuid& id) const
    {
        for (int r = 0; r < model->rowCount(); ++r)
            if (role(r, LessonsModel::IdRole).toString().toStdString() == id.toString())
                return r;
        return -1;
    }
    static QString text(const Uuid& id) { return QString::fromStdString(id.toString()); }
};

TEST(LessonsModel, ShowingPausesPlayersBeforeItRescans)
{
    Fixture f;
    // Drops anything recorded while the fixture was built, so the first entry comes from showing
    // the tab.
    f.events.clear();
    f.model->shown();
    ASSERT_TRUE(spinUntil([&] { return f.library->completedScans() > 0; }));
    // Checked with an assertion that ends the test, as the next lines read the first two entries.
    ASSERT_GE(f.events.size(), 2u);
    EXPECT_EQ(f.events[0], "pause");
    EXPECT_EQ(f.events[1], "scan");
    EXPECT_TRUE(f.model->empty());
}

// Between two scans one lesson stays, one goes and one arrives. The model has to turn that into
// single row changes, because a reset would make the view build every card anew.
TEST(LessonsModel, RowsFollowRescansInPlace)
{
    Fixture f;
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    f.lesson("A", a, 83, [](Project& p) { p.title = "Alpha"; });
    // Listed though short: it names a camera video (missing, so its length stays 0.4 s).
    const auto bundleB = f.lesson("B", b, 0.4, [](Project& p) { p.videoPath = "camera.mov"; });
    f.scan();
    ASSERT_EQ(f.model->rowCount(), 2);
    EXPECT_FALSE(f.model->empty());
    const int rowA = f.rowOf(a);
    EXPECT_EQ(f.role(rowA, LessonsModel::TitleRole).toString().toStdString(), "Alpha");
    EXPECT_EQ(f.role(rowA, LessonsModel::SummaryRole).toString().toStdString(), "1:23 · 0 photos");
    EXPECT_EQ(f.role(f.rowOf(b), LessonsModel::BadgeRole).toInt(), int(LessonBadge::incomplete));
    EXPECT_FALSE(f.role(f.rowOf(b), LessonsModel::ExportableRole).toBool());

    // Connected after the first scan, so the counts cover only the difference made by the second.
    int resets = 0, removed = 0, inserted = 0;
    QObject::connect(f.model.get(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(f.model.get(), &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    QObject::connect(f.model.get(), &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    fs::remove_all(bundleB);
    f.lesson("C", c, 5);
    f.scan();
    EXPECT_EQ(resets, 0) << "cards whose lesson stays keep their state";
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(inserted, 1);
    ASSERT_EQ(f.model->rowCount(), 2);
    // The rows have to stand in the library's own order after the changes, not just hold the same
    // lessons.
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(f.role(r, LessonsModel::IdRole).toString().toStdString(),
            f.library->lessons()[std::size_t(r)].id.toString());
    EXPECT_EQ(f.rowOf(b), -1);
}

// Walks through both refusals, recording and exporting, before the move is allowed. The reason is
// read from the role, from trashBlockReason and, after an attempt, from the error text.
TEST(LessonsModel, TrashIsRefusedWithItsReasonAndLoggedThenSucceeds)
{
    Fixture f;
    const auto home = f.dir / "home";
    fs::create_directories(home / ".local/share");
    // Points the home trash into the temporary folder, so the test leaves the user's own trash
    // alone. trash-list is started later and has to find the same place.
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / ".local/share").string()));
    const Uuid id = Uuid::random();
    const auto bundle = f.lesson("Trash me", id);
    f.scan();

    int blocks = 0;
    QObject::connect(f.model.get(), &LessonsModel::blocksChanged, [&] { ++blocks; });
    f.openBundle = bundle;
    f.recording = true;
    // The session is just fields here and sends no signal, so the model has to be told to judge
    // its entries again.
    f.model->sessionChanged();
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(
        f.role(0, LessonsModel::TrashReasonRole).toString().toStdString(), "Can't trash while recording");
    EXPECT_EQ(f.model->trashBlockReason(Fixture::text(id)).toStdString(), "Can't trash while recording");

    {
        // Opened just around the refused move, so the count of one line is about this attempt
        // alone.
        LogCapture log("app.glyphory.studio.mac.library");
        // The call is made although the entry is already blocked: the move has to refuse by itself
        // and must not rely on a disabled button.
        f.model->moveToTrash(Fixture::text(id));
        ASSERT_TRUE(spinUntil([&] { return !f.model->errorText().isEmpty(); }));
        EXPECT_EQ(f.model->errorText().toStdString(), "Can't trash while recording");
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "Move to Trash failed reason=Can't trash while recording");
    }
    EXPECT_TRUE(fs::exists(bundle));
    EXPECT_EQ(f.model->rowCount(), 1);

    // sessionChanged is left out on purpose. The change of the activity centre just below has to
    // be enough for a new judgement, which then also sees that the recording has ended.
    f.recording = false;
    f.activity.begin("mac:x", ExportActivity::Source::mac, id, bundle.string(), std::nullopt);
    EXPECT_GE(blocks, 2) << "the activity centre's change judges the entries again";
    EXPECT_EQ(
        f.role(0, LessonsModel::TrashReasonRole).toString().toStdString(), "Can't trash while exporting");
    // A failed export no longer holds the lesson, so the reason becomes empty and the move can go
    // ahead.
    f.activity.markFailed("mac:x", "stopped");
    EXPECT_EQ(f.role(0, LessonsModel::TrashReasonRole).toString().toStdString(), "");

    f.model->moveToTrash(Fixture::text(id));
    ASSERT_TRUE(spinUntil([&] { return f.model->rowCount() == 0; }));
    EXPECT_TRUE(f.model->errorText().isEmpty()) << "a successful move clears the failure";
    EXPECT_FALSE(fs::exists(bundle));
    // Read through a separate program, which shows that the lesson is in the desktop's trash with
    // its old path and was not simply deleted.
    const auto listed = runProcess("trash-list", {});
    EXPECT_NE(listed.out.find(bundle.string()), std::string::npos) << listed.out;
}

// A second commit made while the first is still being saved is dropped, not queued. The field may
// commit twice for one edit, and the lesson must end with the first title after one write.
TEST(LessonsModel, OneRenamePerCommitAndTheOpenLessonTakesTheTitle)
{
    Fixture f;
    const Uuid id = Uuid::random();
    const auto bundle = f.lesson("R", id);
    f.scan();
    // Makes the renamed lesson the open one, so the session has to be told of the new title as
    // well as the file.
    f.openBundle = bundle;
    const QString lesson = Fixture::text(id);

    // The blanks and the line break around the title are trimmed before it is written.
    f.model->commitRename(lesson, QStringLiteral("  New title \n"));
    // Already true when the call returns. That is what turns away the next commit, which comes
    // before the event loop has run.
    EXPECT_TRUE(f.model->savingTitle());
    f.model->commitRename(lesson, QStringLiteral("Second"));
    ASSERT_TRUE(spinUntil([&] { return !f.model->savingTitle(); }));
    EXPECT_EQ(f.titleWrites, 1);
    EXPECT_EQ(ProjectBundle(bundle).loadProject().title, "New title");
    ASSERT_EQ(f.retitled.size(), 1u);
    EXPECT_EQ(f.retitled[0].first, "New title");

    // Blanks clear the title; the card shows its date again once the library rescans.
    f.model->commitRename(lesson, QStringLiteral("   "));
    // Waits for the second write as well as for the end of saving, so the project is not read
    // before the title was cleared.
    ASSERT_TRUE(spinUntil([&] { return !f.model->savingTitle() && f.titleWrites == 2; }));
    EXPECT_EQ(ProjectBundle(bundle).loadProject().title, std::nullopt);
    ASSERT_EQ(f.retitled.size(), 2u);
    EXPECT_EQ(f.retitled[1].first, std::nullopt);
    // The title in the row comes from the library and not from the commit, so it follows with a
    // rescan. The expected text assumes that the helper's lessons are created at Date { 1 }.
    ASSERT_TRUE(spinUntil([&] {
        return f.model->rowCount() == 1
            && f.role(0, LessonsModel::TitleRole).toString().toStdString() == lessonDateText(Date { 1 });
    }));
}

TEST(LessonsModel, OpenShowsPreviewOnlyWhenTheSessionHasTheLessonOpen)
{
    Fixture f;
    const Uuid id = Uuid::random();
    const auto bundle = f.lesson("O", id);
    f.scan();
    // The refused lesson never becomes openBundle, so the model must not switch to the preview and
    // shows the session's error in its place.
    f.acceptsOpen = false;
    f.model->open(Fixture::text(id));
    EXPECT_EQ(f.previews, 0);
    EXPECT_EQ(f.model->errorText().toStdString(), "Couldn't open the lesson.");

    f.acceptsOpen = true;
    // The same lesson again, now accepted: the preview is shown once and the earlier error is
    // gone.
    f.model->open(Fixture::text(id));
    EXPECT_EQ(f.previews, 1);
    EXPECT_TRUE(f.model->errorText().isEmpty());

    f.model->reveal(Fixture::text(id));
    ASSERT_EQ(f.desktop.revealed.size(), 1u);
    EXPECT_EQ(f.desktop.revealed[0], bundle.string());
}

TEST(LessonsModel, WebcamLineComesFromTheProject)
{
    Fixture f;
    const Uuid none = Uuid::random(), with = Uuid::random(), broken = Uuid::random();
    f.lesson("None", none);
    f.lesson("With", with, 10, [](Project& p) { p.videoPath = "camera.mov"; });
    const auto bad = f.lesson("Broken", broken);
    f.scan();
    // Broken after the scan, so the lesson is already listed and only the later reading of its
    // webcam state meets the bad text.
    writeFile(bad / "project.json", "{ not json");
    // The project is looked at when a card is shown, so each of the three has to be announced.
    for (const auto& id : { none, with, broken })
        f.model->cardShown(Fixture::text(id));
    // Waits only for the two lessons that get an answer, 0 without a camera video and 1 with one.
    // The broken lesson's -1 cannot be waited for in the same way, as it stands for having no
    // answer.
    ASSERT_TRUE(spinUntil([&] {
        return f.role(f.rowOf(none), LessonsModel::WebcamRole).toInt() == 0
            && f.role(f.rowOf(with), LessonsModel::WebcamRole).toInt() == 1;
    }));
    EXPECT_EQ(f.role(f.rowOf(broken), LessonsModel::WebcamRole).toInt(), -1)
        << "unreadable: no line, no error";
}

} // namespace
} // namespace glyphory
