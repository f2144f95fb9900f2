// The session controller over real lesson bundles: its settings, its notify rule, the one
// merging save, titles of open and other lessons, restore and discard.

#include "tests/studio/session/SessionFixture.h"

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {
// How often a signal was told.
struct Count {
    int n = 0;
    // The lambda holds this, so a Count must stay at its address for as long as the sender can
    // emit. The tests keep it as a local declared after the desk.
    template<class Signal> Count(SessionState* sender, Signal signal)
    {
        QObject::connect(sender, signal, [this] { ++n; });
    }
    int count() const { return n; }
};
} // namespace

TEST(SessionController, ExportSettingsFromTheSettings)
{
    struct Case {
        const char* name;
        std::optional<QVariant> height, fast, penTaps; // none: the key is absent
        int wantHeight;
        bool wantFast, wantPenTaps;
    };
    // Absent keys and text that is no number or flag fall back to 1080, true and true. A height of
    // 720 is a valid number but still gives 1080, while 1440 and 2160 are taken as they are. The
    // flags are judged separately from the height: the 720 case keeps its two false values.
    const std::vector<Case> cases = {
        { "absent", {}, {}, {}, 1080, true, true },
        { "text", QVariant(QStringLiteral("tall")), QVariant(QStringLiteral("fast")),
            QVariant(QStringLiteral("x")), 1080, true, true },
        { "unlisted height", QVariant(720), QVariant(false), QVariant(false), 1080, false, false },
        { "1440", QVariant(1440), QVariant(true), {}, 1440, true, true },
        { "2160", QVariant(2160), {}, QVariant(false), 2160, true, false },
    };
    for (const auto& c : cases) {
        TempDir dir;
        {
            // The inner scope destroys the QSettings object, which writes its values to the file
            // before Defaults opens it.
            QSettings ini(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
            if (c.height)
                ini.setValue(QStringLiteral("exportOutputHeight"), *c.height);
            if (c.fast)
                ini.setValue(QStringLiteral("exportFast"), *c.fast);
            if (c.penTaps)
                ini.setValue(QStringLiteral("exportRemovePenTaps"), *c.penTaps);
        }
        // Defaults, storage and recovery are declared before the session that is built from them,
        // so they are destroyed after it.
        Defaults defaults(dir / "settings.ini");
        MacStorage storage(defaults, MountTable::system());
        AbandonedRecordingRecovery recovery([&] { return dir.path(); });
        SessionController session({ defaults, storage, MountTable::system(), Clock::system(), recovery,
            RecoveryMarker(dir / "marker.json"), {} });
        EXPECT_EQ(session.exportOutputHeight(), c.wantHeight) << c.name;
        EXPECT_EQ(session.exportFast(), c.wantFast) << c.name;
        EXPECT_EQ(session.exportRemovePenTaps(), c.wantPenTaps) << c.name;
        // No case writes an orientation, so this is the value for an absent key.
        EXPECT_EQ(defaults.exportOrientation(), "landscape") << c.name;
        // Launch writes none of the three back.
        EXPECT_EQ(
            defaults.exportOutputHeight().has_value(), c.height && c.height->typeId() != QMetaType::QString)
            << c.name;
    }
}

TEST(SessionController, NotifiesOnlyRealChangesButAlwaysForTheDocument)
{
    SessionDesk desk;
    SessionController& s = *desk.session;
    // Counting starts after the desk has built its session, so signals sent during construction
    // are not included.
    Count fast(&s, &SessionState::exportFastChanged);
    Count error(&s, &SessionState::lastErrorChanged);
    Count project(&s, &SessionState::projectChanged);
    Count playback(&s, &SessionState::liveVideoPlaybackChanged);
    Count viewport(&s, &SessionState::liveViewportChanged);

    s.setExportFast(false);
    // The first call changes the setting from its default of true. This one repeats the value and
    // must stay silent, which leaves the count at one.
    s.setExportFast(false);
    EXPECT_EQ(fast.count(), 1);
    EXPECT_EQ(desk.defaults.exportFast(), false);
    s.setExportOutputHeight(1440);
    EXPECT_EQ(desk.defaults.exportOutputHeight(), 1440);

    s.setLastError(std::string("Same"));
    s.setLastError(std::string("Same"));
    EXPECT_EQ(error.count(), 1);
    s.setProject(Project {});
    // An equal project is announced again, so two calls give two signals, unlike the setters
    // above.
    s.setProject(Project {});
    EXPECT_EQ(project.count(), 2);

    // The bundle, even the same one again, clears the live view but keeps magnifier and layout.
    s.setLiveViewport(ViewportSample { 1, std::nullopt, 2, 0.5, 0.5 });
    s.setLiveMagnifier(MagnifierSample { 1, true, 1, 1, 10, 2 });
    s.setBundle(ProjectBundle(desk.lessons / "A.glyphory"));
    EXPECT_FALSE(s.liveViewport());
    EXPECT_TRUE(s.liveMagnifier());
    // One signal comes from setting the viewport and one from setBundle clearing it.
    EXPECT_EQ(viewport.count(), 2);
    EXPECT_EQ(playback.count(), 0); // already empty: no change
}

TEST(SessionController, SaveRefusesWithoutStorageOrProjectFile)
{
    SessionDesk desk;
    SessionController& s = *desk.session;
    s.newProject();
    ASSERT_TRUE(s.bundle());
    ASSERT_FALSE(s.lastError());
    // The path is copied now, so that the test can remove the file behind the session's back.
    const fs::path projectFile = s.bundle()->projectURL();

    desk.storage->setMoving(true);
    EXPECT_FALSE(waitFor(s.saveProject()));
    EXPECT_EQ(s.lastError(), std::string(SessionController::storageUnavailableText));
    // Storage is made available again so that the next refusal can come only from the missing
    // project file.
    desk.storage->setMoving(false);

    fs::remove(projectFile);
    EXPECT_FALSE(waitFor(s.saveProject()));
    EXPECT_EQ(s.lastError(), std::string(SessionController::projectFileUnavailableText));
    EXPECT_FALSE(fs::exists(projectFile)) << "a save never writes into a bundle without its project.json";
}

TEST(SessionController, LookChangedBetweenTwoSessionSavesSurvives)
{
    SessionDesk desk;
    SessionController& s = *desk.session;
    s.newProject();
    // A separate copy of the bundle lets the test write to disk without the session knowing.
    const ProjectBundle bundle = *s.bundle();
    s.addStroke(numberedStroke(1));
    s.addChapter(Chapter { numberedID(50), 1, "One" });
    // The first save puts stroke 1 and the chapter on disk, so the outside change below lands on a
    // file the session has already written.
    ASSERT_TRUE(waitFor(s.saveProject()));

    // Elsewhere (the lesson screen) the look and the title change on disk.
    bundle.updateProject([](Project& p) {
        p.stageBackground = "paper";
        p.title = "Set elsewhere";
    });
    s.addStroke(numberedStroke(2));
    // The session changes only the duration, while its title and background are now older than
    // those on disk. The save has to write 42 and still keep "paper" and "Set elsewhere".
    s.changeProject([](Project& p) { p.duration = 42; });
    ASSERT_TRUE(waitFor(s.saveProject()));

    EXPECT_EQ(jq(".stageBackground", bundle.projectURL()), "paper");
    EXPECT_EQ(jq(".title", bundle.projectURL()), "Set elsewhere");
    EXPECT_EQ(jq(".duration", bundle.projectURL()), "42");
    // The chapter from the first save must be neither lost nor added a second time by the merge.
    EXPECT_EQ(jq(".chapters | length", bundle.projectURL()), "1");
    EXPECT_EQ(jq("[.[].id] | join(\",\")", bundle.strokesURL()),
        numberedID(1).toString() + "," + numberedID(2).toString());
    // The open document learns the change too.
    EXPECT_EQ(s.project()->stageBackground, "paper");
}

TEST(SessionController, TitleOfTheOpenLessonIsWrittenByItsSaveWhileTheJournalHoldsLines)
{
    SessionDesk desk;
    SessionController& s = *desk.session;
    s.newProject();
    const ProjectBundle bundle = *s.bundle();
    // The journal has to be attached before the stroke is added, or the stroke would not be
    // recorded in it.
    s.setJournal(std::make_unique<SessionJournal>(bundle.journalURL()));
    s.addStroke(numberedStroke(1));
    // Flushing puts the stroke's line on disk, where the bundle's own update can see it.
    ASSERT_TRUE(s.journal()->flush());
    // While the journal holds lines, updateProject refuses with an exception. That is why the
    // title of the open lesson has to go through the session's save.
    ASSERT_THROW(bundle.updateProject([](Project&) {}), ProjectBundleError);

    QCoro::waitFor(s.setTitle(std::string("Fractions"), bundle.url()));
    EXPECT_EQ(s.project()->title, "Fractions");
    EXPECT_EQ(jq(".title", bundle.projectURL()), "Fractions");
    EXPECT_EQ(fs::file_size(bundle.journalURL()), 0u) << "the save held the journal's line";
    // The stroke went from the journal into strokes.json exactly once.
    EXPECT_EQ(jq("length", bundle.strokesURL()), "1");

    // A lesson that is not open: only its project.json changes.
    const ProjectBundle other = ProjectBundle::create(desk.lessons, "Other");
    // This lesson has no waiting journal lines and is not open, so its title can be written
    // straight to its own file. The open document must keep its title.
    QCoro::waitFor(s.setTitle(std::string("Decimals"), other.url()));
    EXPECT_EQ(jq(".title", other.projectURL()), "Decimals");
    EXPECT_EQ(s.project()->title, "Fractions");
}

TEST(SessionController, RenameFromTheTabletFindsTheLessonByID)
{
    SessionDesk desk;
    SessionController& s = *desk.session;
    const ProjectBundle lesson = ProjectBundle::create(desk.lessons, "Named");
    lesson.updateProject([](Project& p) { p.title = "Old"; });
    const Uuid id = lesson.loadProject().id;

    // An ID that matches no lesson is ignored quietly: no title changes, no error is shown and no
    // scan is counted.
    QCoro::waitFor(s.renameLesson({ Uuid::random(), std::string("Nobody") }));
    EXPECT_EQ(jq(".title", lesson.projectURL()), "Old");
    EXPECT_FALSE(s.lastError());
    EXPECT_EQ(desk.scans, 0);

    // No title is a valid rename. It is stored as JSON null, and since a lesson did change, one
    // scan follows.
    QCoro::waitFor(s.renameLesson({ id, std::nullopt }));
    EXPECT_EQ(jq(".title", lesson.projectURL()), "null");
    EXPECT_EQ(desk.scans, 1);
}

TEST(SessionController, OpenFailureKeepsThePreviousLesson)
{
    SessionDesk desk;
    SessionController& s = *desk.session;
    s.newProject();
    // A copy of the open bundle, to compare with after the failed attempt.
    const auto open = s.bundle();
    s.openLesson(desk.lessons / "Gone.glyphory");
    EXPECT_EQ(s.bundle(), open);
    EXPECT_EQ(s.lastError(), std::string(SessionController::openFailedText));
    // A new desk has no open project, and saving before a move must accept that without throwing.
    EXPECT_NO_THROW(SessionDesk().session->saveOpenProjectBeforeMove());
}

TEST(SessionController, RestoreReplaysTheJournalAndDiscardFreesTheLesson)
{
    SessionDesk desk;
    // An empty path serves as a placeholder, because the real bundle is known only inside the
    // block while the checks after the relaunch need it too.
    ProjectBundle bundle { fs::path() };
    {
        SessionController& s = *desk.session;
        s.newProject();
        bundle = *s.bundle();
        s.addStroke(numberedStroke(1));
        // Stroke 1 is saved before the journal is attached, so the restore has to combine
        // strokes.json with the later journal lines.
        ASSERT_TRUE(waitFor(s.saveProject()));
        desk.marker.write(bundle.url(), Date::now());
        s.setJournal(std::make_unique<SessionJournal>(bundle.journalURL()));
        s.addStroke(numberedStroke(2));
        s.removeStroke(numberedID(1));
        s.addStroke(numberedStroke(1)); // drawn again after its removal
        // Only flushed lines are sure to be on disk when the session object is replaced below.
        ASSERT_TRUE(s.journal()->flush());
    }
    desk.makeSession(); // the crash: a new launch
    SessionController& s = *desk.session;

    s.setRecording(true);
    EXPECT_EQ(s.checkRecoveryMarker().outcome, RecoveryMarker::Outcome::none) << "silent while recording";
    s.setRecording(false);
    EXPECT_EQ(s.checkRecoveryMarker().outcome, RecoveryMarker::Outcome::available);
    ASSERT_TRUE(s.recoverable());
    // A restore is refused while the session is stopping, and the refusal must leave the offer
    // usable for the next attempt.
    s.setStopping(true);
    EXPECT_FALSE(waitFor(s.restoreLastSession())) << "refused while stopping";
    s.setStopping(false);

    ASSERT_TRUE(waitFor(s.restoreLastSession()));
    EXPECT_FALSE(s.recoverable());
    // The saved list is [1]. The journal adds 2, giving [1, 2], removes 1, giving [2], and adds 1
    // again, giving [2, 1]. Replaying out of order, or skipping an ID already seen, would give
    // another result.
    EXPECT_EQ(jq("[.[].id] | join(\",\")", bundle.strokesURL()),
        numberedID(2).toString() + "," + numberedID(1).toString());
    // The restore ends with a save, so the journal's lines are in strokes.json and the journal can
    // be emptied.
    EXPECT_EQ(fs::file_size(bundle.journalURL()), 0u);
    EXPECT_FALSE(fs::exists(desk.marker.fileURL()));

    // Discard: the offer and marker go, and the journal no longer blocks the locked update.
    desk.marker.write(bundle.url(), Date::now());
    // Writing the line by hand leaves the lesson as an interrupted session would, with a journal
    // that is not empty.
    writeFile(bundle.journalURL(), *encodeJournalEntry(numberedStroke(3)) + "\n");
    desk.makeSession();
    // The check comes first because it finds the offer that the discard then drops.
    desk.session->checkRecoveryMarker();
    desk.session->discardRecoverable();
    EXPECT_FALSE(fs::exists(desk.marker.fileURL()));
    EXPECT_NO_THROW(bundle.updateProject([](Project& p) { p.title = "Free"; }));
}

} // namespace glyphory::test

namespace glyphory::test {

TEST(SessionController, RestoreWhoseSaveFailsKeepsJournalAndMarker)
{
    SessionDesk desk;
    desk.session->newProject();
    const ProjectBundle bundle = *desk.session->bundle();
    desk.marker.write(bundle.url(), Date::now());
    // The exact text is kept so that the journal can be compared byte for byte after the failed
    // restore.
    const std::string line = *encodeJournalEntry(numberedStroke(4)) + "\n";
    writeFile(bundle.journalURL(), line);
    desk.makeSession();
    SessionController& s = *desk.session;
    ASSERT_EQ(s.checkRecoveryMarker().outcome, RecoveryMarker::Outcome::available);

    // Set after the check, so the offer exists and the replay can run, and only the save at its
    // end is refused.
    desk.storage->setMoving(true);
    EXPECT_FALSE(waitFor(s.restoreLastSession()));
    EXPECT_EQ(s.bundle(), bundle) << "the restored lesson is open";
    // The journal's stroke was replayed into the open document even though it could not be saved.
    EXPECT_EQ(s.strokes().size(), 1u);
    EXPECT_EQ(s.lastError(), std::string(SessionController::storageUnavailableText));
    // The journal still holds the only copy of the stroke on disk. Emptying it, or removing the
    // marker, before a save succeeds would lose the stroke at the next crash.
    EXPECT_EQ(readFile(bundle.journalURL()), line);
    EXPECT_TRUE(std::filesystem::exists(desk.marker.fileURL()));
}

TEST(SessionController, MergingSaveNeedsTheProjectFileAndRepairsAnUnreadableOne)
{
    TempDir dir;
    const ProjectBundle bundle = ProjectBundle::create(dir.path(), "Merge");
    Project session = bundle.loadProject();
    session.duration = 9;
    const Stroke stroke = numberedStroke(1);
    // The list holds pointers, so the stroke must stay alive until both saves have run.
    const std::vector<const Stroke*> strokes { &stroke };

    writeFile(bundle.projectURL(), "{ not json");
    // The unreadable file offers nothing to merge with, so the session's project is written whole
    // and returned unchanged.
    const Project written = bundle.saveSession(session, strokes, {});
    EXPECT_EQ(written, session);
    EXPECT_EQ(jq(".duration", bundle.projectURL()), "9");

    std::filesystem::remove(bundle.projectURL());
    // A missing file is treated differently from an unreadable one: the save throws and must not
    // create project.json again.
    EXPECT_THROW(bundle.saveSession(session, strokes, {}), FileError);
    EXPECT_FALSE(std::filesystem::exists(bundle.projectURL()));
}

} // namespace glyphory::test
