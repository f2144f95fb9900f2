// `glyphoryctl session`: the desktop's live session without the application.
//
//   session --lessons DIR [--open BUNDLE] --feed FILE [--rate N]
//       Opens BUNDLE (or makes a new lesson in DIR), writes the recovery marker, and applies the
//       stroke, chapter and removal lines of FILE (journal lines) as a recording does: each goes
//       into the journal, which is flushed every second; the lesson is saved every 5 s, the saved
//       lines leave the journal. N lines a second (default: all at once). At the end: a last save,
//       then the journal is closed and the marker removed.
//   session --lessons DIR --check-marker [--restore | --discard]
//       Prints the marker check's line, then restores or discards what it offers.
//   session --lessons DIR --record SECONDS …
//       Records live over the link with the tablet (SessionLive.cpp).
//   session --lessons DIR --import FILE… [--open BUNDLE] …
//       Imports files into the open lesson over the link with the tablet (SessionImport.cpp).
//   session --lessons DIR --open BUNDLE (--render | --export-spv) [--exports DIR] [--height N] [--fast]
//       The export buttons of the Session tab (SessionExports.cpp says more).
//
// Output lines (stdout, flushed at once):
//     bundle <path>
//     flushed <n>          the first n lines of FILE are on disk (journal or lesson)
//     saved <n>            a save holding the first n lines succeeded
//     save failed: <sentence>
//     done strokes=<n>
//     check <none|available|volumeAway|cannotInspect|lessonMissing|notDirectory> <log line>
//     restored bundle=<path> | restore failed: <sentence> | discarded
// The settings (lessons folder) are kept in "glyphoryctl-session.ini" beside the marker.

#include "tools/glyphoryctl/Command.h"
#include "tools/glyphoryctl/SessionExports.h"

#include "studio/session/SessionController.h"

#include "core/support/Defaults.h"
#include "core/support/SessionClock.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <sstream>

namespace glyphory::ctl {

int recordSession(const Args& args); // SessionLive.cpp
int importSession(const Args& args); // SessionImport.cpp

namespace {

namespace fs = std::filesystem;

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

template<class T> T await(QFuture<T> future)
{
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    // The continuation's own event may still be queued behind the worker's answer.
    QCoreApplication::processEvents();
    return future.result();
}

std::string outcomeWord(RecoveryMarker::Outcome outcome)
{
    static constexpr const char* words[]
        = { "none", "available", "volumeAway", "cannotInspect", "lessonMissing", "notDirectory" };
    return words[static_cast<int>(outcome)];
}

std::vector<JournalEntry> readFeed(const std::string& file)
{
    std::vector<JournalEntry> entries;
    std::istringstream in(readInput(file));
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty())
            continue;
        try {
            entries.push_back(decodeJournalEntry(line));
        } catch (const std::exception& e) {
            throw Error("Line " + std::to_string(n) + " of the feed cannot be read: " + e.what());
        }
    }
    return entries;
}

int feed(SessionController& session, const Args& args, const fs::path& lessons)
{
    const auto entries = readFeed(*option(args, "--feed"));
    double rate = 0;
    if (const auto r = option(args, "--rate")) {
        rate = number(*r, "--rate");
        if (rate <= 0)
            throw UsageError { "--rate takes a number above 0" };
    }
    if (const auto open = option(args, "--open")) {
        const ProjectBundle bundle { fs::absolute(*open) };
        session.rebuildIfAbandoned(bundle);
        session.openLesson(bundle.url());
    } else {
        (void)lessons;
        session.newProject();
    }
    if (session.lastError())
        throw Error(*session.lastError());
    const ProjectBundle bundle = *session.bundle();
    say("bundle " + bundle.url().string());
    session.recoveryMarker().write(bundle.url(), Date::now());
    session.setJournal(std::make_unique<SessionJournal>(bundle.journalURL()));

    std::size_t applied = 0;
    auto apply = [&](const JournalEntry& entry) {
        if (const auto* stroke = std::get_if<Stroke>(&entry))
            session.addStroke(*stroke);
        else if (const auto* removed = std::get_if<JournalStrokeRemoved>(&entry))
            session.removeStroke(removed->strokeID);
        else if (const auto* chapter = std::get_if<Chapter>(&entry))
            session.addChapter(*chapter);
        ++applied;
    };
    auto save = [&] {
        const std::size_t holding = applied;
        return session.saveProject().then([holding, &session](bool ok) {
            say(ok ? "saved " + std::to_string(holding)
                   : "save failed: " + session.lastError().value_or(std::string()));
            return ok;
        });
    };

    const double start = SessionClock::now();
    double lastFlush = start;
    double lastSave = start;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = SessionClock::now();
        const std::size_t due = rate > 0
            ? std::min(entries.size(), static_cast<std::size_t>((now - start) * rate))
            : entries.size();
        while (applied < due)
            apply(entries[applied]);
        if (now - lastFlush >= 1) {
            lastFlush = now;
            if (session.journal()->flush())
                say("flushed " + std::to_string(applied));
        }
        if (now - lastSave >= 5) {
            lastSave = now;
            save();
        }
        if (applied == entries.size())
            loop.quit();
    });
    tick.start();
    loop.exec();
    tick.stop();

    // The stop: flush, save, and only after a good save empty the journal and drop the marker.
    if (session.journal()->flush())
        say("flushed " + std::to_string(applied));
    const bool saved = await(save());
    session.journal()->close();
    session.setJournal(nullptr);
    if (!saved)
        return 1;
    session.recoveryMarker().clear();
    say("done strokes=" + std::to_string(session.strokes().size()));
    return 0;
}

int checkMarker(SessionController& session, const Args& args)
{
    const auto check = session.checkRecoveryMarker();
    say("check " + outcomeWord(check.outcome) + (check.logLine.empty() ? "" : " " + check.logLine));
    if (hasFlag(args, "--restore") && session.recoverable()) {
        const fs::path url = session.recoverable()->url;
        if (!await(session.restoreLastSession())) {
            say("restore failed: " + session.lastError().value_or(std::string()));
            return 1;
        }
        say("restored bundle=" + url.string());
    } else if (hasFlag(args, "--discard") && session.recoverable()) {
        session.discardRecoverable();
        say("discarded");
    }
    return 0;
}

int session(const Args& args)
{
    const auto lessons = option(args, "--lessons");
    if (!lessons || lessons->empty())
        throw UsageError { "--lessons is required" };
    if (option(args, "--record"))
        return recordSession(args);
    if (hasFlag(args, "--import"))
        return importSession(args);
    const bool checking = hasFlag(args, "--check-marker");
    const bool exporting = wantsSessionExports(args);
    if (int(checking) + int(option(args, "--feed").has_value()) + int(exporting) != 1)
        throw UsageError { "give one of --feed FILE, --check-marker, or --render and --export-spv" };
    if (hasFlag(args, "--restore") && hasFlag(args, "--discard"))
        throw UsageError { "--restore and --discard exclude each other" };

    const RecoveryMarker marker(RecoveryMarker::defaultFile());
    Defaults defaults(marker.fileURL().parent_path() / "glyphoryctl-session.ini");
    const fs::path folder = fs::absolute(*lessons).lexically_normal();
    fs::create_directories(folder);
    defaults.setMacLessonsFolder(folder.string());
    const MountTable& mounts = MountTable::system();
    MacStorage storage(defaults, mounts);
    // Asked again on each recovery: a copy each time, never a move.
    // NOLINTNEXTLINE(performance-no-automatic-move)
    AbandonedRecordingRecovery recovery([folder] { return folder; });
    if (exporting)
        return runSessionExports(args, { defaults, storage, mounts, recovery, marker });
    SessionController controller({
        .defaults = defaults,
        .storage = storage,
        .mounts = mounts,
        .clock = Clock::system(),
        .recovery = recovery,
        .marker = marker,
        .requestLibraryScan = {},
    });
    return checking ? checkMarker(controller, args) : feed(controller, args, folder);
}

} // namespace

GLYPHORY_CTL_COMMAND("session",
    "--lessons <folder> ( [--open <bundle>] --feed <journal lines> [--rate <lines a second>] | "
    "--check-marker [--restore | --discard] | --record <seconds> [--open <bundle>] [--mic <id>] "
    "[--camera synthetic] [--port <n>] [--code <six digits>] [--key-store <folder>] [--listen <address>] | "
    "--import <file>… [--open <bundle>] [--timeout <seconds>] [--port <n>] [--code <six digits>] "
    "[--key-store <folder>] [--listen <address>] | "
    "--open <bundle> [--render] [--export-spv] [--exports <folder>] [--height <720|1080|1440|2160>] [--fast] "
    ")",
    "runs the live session's journal, saves, recovery marker, recording and exports over a lesson", session);

} // namespace glyphory::ctl
