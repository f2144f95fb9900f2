// The lessons in the library as the application lists them: list, rename, move to the Trash,
// and export one as a movie through the desktop's export queue and the real renderer.

#include "tools/glyphoryctl/Command.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/desktopexport/MacExportQueue.h"
#include "core/lesson/ProjectBundle.h"
#include "core/library/LessonScan.h"
#include "core/library/MacLesson.h"
#include "core/library/MacLessonLibrary.h"
#include "core/storage/MacStoragePaths.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "render/exports/DriverLessonRendering.h"
#include "render/exports/ScratchpadExport.h"
#include "render/thumbs/ThumbnailDiskCache.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace glyphory::ctl {
namespace {
namespace fs = std::filesystem;

// The user's settings, with the anchors of a drive now mounted elsewhere brought up to date before
// any folder is read (as the application does at start-up).
Defaults& userDefaults()
{
    // The initialiser runs once, on the first call, so the bookmarks are restored before the first
    // setting is handed out. Code in this file that needs the settings must come through here, not
    // through Defaults::standard().
    static Defaults& defaults = []() -> Defaults& {
        MacStoragePaths::restoreBookmarkedAccess(Defaults::standard(), MountTable::system());
        return Defaults::standard();
    }();
    return defaults;
}

LibraryPlaces userPlaces()
{
    // The last member is a callback, so whether a drive is connected is found out when a folder is
    // asked about, not when the places are put together.
    return LibraryPlaces { MacStoragePaths::lessonRoots(userDefaults()),
        MacStoragePaths::exportsFolder(userDefaults()), [](const fs::path& folder) {
            return MacStoragePaths::isDriveConnected(folder, userDefaults(), MountTable::system());
        } };
}

// Scans the whole library on each call. Text that is no id is a usage error, while a well-formed
// id that matches nothing is an ordinary error.
MacLesson findLesson(const std::string& idText)
{
    const auto id = Uuid::parse(idText);
    if (!id)
        throw UsageError { "\"" + idText + "\" is not a lesson id" };
    for (auto& lesson : scanLessons(userPlaces())) {
        // Returned as a copy, because the scanned list is gone once the loop is left.
        if (lesson.id == *id)
            return lesson;
    }
    throw Error("No lesson with id " + id->toString() + " in the library.");
}

std::string durationText(double seconds)
{
    // Rounds before splitting, so 59.6 becomes 1:00 and not 0:60. Hours are not split off: 125.4
    // gives 2:05 and 3725 gives 62:05.
    const auto s = std::llround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// What the lesson's thumbnail cache holds while it is valid for the lesson as it is now: the
// frames' source and files. None before the cache has rendered them (or after the lesson changed).
std::optional<nlohmann::json> cachedThumbnail(const fs::path& bundle)
{
    const auto manifest = ThumbnailDiskCache::readManifest(bundle);
    // A cache made for an earlier state of the lesson has another fingerprint and counts as no
    // cache.
    if (!manifest || manifest->fingerprint != ThumbnailDiskCache::fingerprint(bundle))
        return std::nullopt;
    auto frames = nlohmann::json::array();
    // Missing frames are skipped and the gap closes up, so a position in the array does not tell a
    // frame's number: with frames 1 and 3 on disk the array has two entries.
    for (int n = 1; n <= 3; ++n) {
        std::error_code error;
        // The overload with an error code makes an unreadable path count as a missing frame, where
        // the other one would throw and end the whole listing.
        if (const auto file = ThumbnailDiskCache::frameFile(bundle, n);
            file && fs::is_regular_file(*file, error))
            frames.push_back(file->string());
    }
    if (frames.empty())
        return std::nullopt;
    return nlohmann::json { { "source", manifest->source }, { "frames", std::move(frames) } };
}

int list(const Args& args)
{
    const auto lessons = scanLessons(userPlaces());
    if (hasFlag(args, "--json")) {
        auto out = nlohmann::json::array();
        for (const auto& l : lessons) {
            nlohmann::json row;
            row["id"] = l.id.toString();
            row["url"] = l.url.string();
            row["createdAt"] = l.createdAt.secondsSinceReferenceDate;
            row["duration"] = l.duration;
            row["photos"] = l.photos;
            // The title and the thumbnail are left out when there is none, so readers have to test
            // for the key and not for null.
            if (l.customTitle)
                row["title"] = *l.customTitle;
            row["exported"] = l.exported;
            if (auto thumbnail = cachedThumbnail(l.url))
                row["thumbnail"] = std::move(*thumbnail);
            out.push_back(row);
        }
        // File names may hold bytes that are not UTF-8. With the default handler dump would throw
        // on them; replace puts a substitute character there and keeps the rest of the list.
        std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return 0;
    }
    for (const auto& l : lessons) {
        std::cout << l.id.toString() << "  " << lessonDateText(l.createdAt) << "  "
                  << durationText(l.duration) << "  " << (l.exported ? "exported" : "-") << "  "
                  << l.customTitle.value_or(l.url.filename().string()) << "\n";
    }
    return 0;
}

int rename(const Args& rest)
{
    // The subcommand itself is rest[0], so a title with spaces has to arrive as one quoted
    // argument.
    if (rest.size() != 3)
        throw UsageError { "expected \"rename <id> <title>\"" };
    const auto lesson = findLesson(rest[1]);
    std::string title = rest[2];
    const auto first = title.find_first_not_of(" \t\r\n");
    // Trims both ends: in "  Algebra  " the first kept index is 2 and the last is 8, so 7
    // characters remain. A title of blanks only has no first index and becomes empty.
    title = first == std::string::npos ? std::string()
                                       : title.substr(first, title.find_last_not_of(" \t\r\n") - first + 1);
    ProjectBundle(lesson.url).updateProject([&](Project& p) {
        // An empty title removes the stored one instead of saving an empty string.
        p.title = title.empty() ? std::nullopt : std::optional(title);
    });
    std::cout << (title.empty() ? "title cleared" : "renamed to \"" + title + "\"") << "\n";
    return 0;
}

int trash(const Args& rest)
{
    if (rest.size() != 2)
        throw UsageError { "expected \"trash <id>\"" };
    const auto lesson = findLesson(rest[1]);
    QFile file(QString::fromStdString(lesson.url.string()));
    if (!file.moveToTrash())
        throw Error("Couldn't move \"" + lesson.url.filename().string()
            + "\" to the Trash: " + file.errorString().toStdString() + ".");
    // Printed from the lesson and not from file, since QFile may take on the new name in the Trash
    // after a successful move.
    std::cout << "moved to the Trash: " << lesson.url.string() << "\n";
    return 0;
}

// A terminal has no launcher entry, notifications or file manager: the export says it all.
struct QuietDesktop final : LauncherEntry, NotificationSink, FileRevealer {
    void show(int, double) override { }
    void clear() override { }
    void show(const DesktopNotification&) override { }
    void reveal(const std::string&) override { }
};

// The text must match one of the four heights exactly, so "1080p" and "01080" are refused. Without
// the option the height is 1080.
int exportHeight(const Args& args)
{
    const auto text = option(args, "--height");
    if (!text)
        return 1080;
    for (const int h : { 720, 1080, 1440, 2160 })
        if (*text == std::to_string(h))
            return h;
    throw UsageError { "--height takes 720, 1080, 1440 or 2160" };
}

// Accepts an id, a folder name, or a folder name without the bundle extension, and returns the
// first lesson that fits. The result refers into the given list, so a caller that keeps it longer
// must copy it.
const MacLesson& findIn(
    const std::vector<MacLesson>& lessons, const std::string& wanted, const fs::path& folder)
{
    // Text that is not an id is no error here; it is then compared with the names only.
    const auto id = Uuid::parse(wanted);
    for (const auto& lesson : lessons) {
        const std::string name = lesson.url.filename().string();
        if ((id && lesson.id == *id) || name == wanted
            || name == wanted + std::string(ProjectBundle::extension))
            return lesson;
    }
    throw Error("No lesson \"" + wanted + "\" in " + folder.string() + ".");
}

int exportLesson(const Args& args, const Args& rest)
{
    if (rest.size() != 3)
        throw UsageError { "expected \"export <lessons-folder> <lesson>\"" };
    // Made absolute at once, since the folder is captured below and read again later by the
    // library's callback.
    const fs::path lessons = fs::absolute(rest[1]);
    std::error_code ec;
    if (!fs::is_directory(lessons, ec))
        throw Error("There is no lessons folder at " + lessons.string() + ".");
    const auto exportsOption = option(args, "--exports");
    const fs::path exports
        = exportsOption ? fs::absolute(*exportsOption) : MacStoragePaths::exportsFolder(userDefaults());
    const MacExportOptions options { .outputHeight = exportHeight(args), .fast = hasFlag(args, "--fast") };
    // A pause once the render passes this fraction, and a resume that many seconds later (none:
    // held until the process ends).
    const auto pauseAtText = option(args, "--pause-at");
    const std::optional<double> pauseAt = pauseAtText ? std::optional(std::stod(*pauseAtText)) : std::nullopt;
    const auto resumeAfterText = option(args, "--resume-after");
    const std::optional<double> resumeAfter
        = resumeAfterText ? std::optional(std::stod(*resumeAfterText)) : std::nullopt;

    // The objects from here to the queue are declared in order of dependence: the activity centre
    // points at the desktop, and the library and the queue use the activity centre. They are
    // destroyed in reverse, so keep the order when adding one.
    QuietDesktop desktop;
    ExportCalibration calibration({ userDefaults(), Clock::system() });
    ExportActivityCenter activity({ calibration, Clock::system() },
        ExportActivityCenter::Options {
            .launcher = &desktop, .notificationSink = &desktop, .revealer = &desktop });
    // The library is given only the folder from the command line, not the user's lesson roots. The
    // callback captures copies of both paths.
    MacLessonLibrary library(activity,
        [=] {
            return LibraryPlaces { { lessons }, exports, [](const fs::path& folder) {
                                      return MacStoragePaths::isDriveConnected(
                                          folder, userDefaults(), MountTable::system());
                                  } };
        },
        {});
    QEventLoop loop;
    // Connected before the scan is requested, so its completion cannot be missed. The loop then
    // blocks until the scan is done, and only after that is the list of lessons read.
    QObject::connect(&library, &MacLessonLibrary::scanCompleted, &loop, &QEventLoop::quit);
    library.requestScan();
    loop.exec();
    // A copy, so the lesson stays valid if the library replaces its list while the export runs.
    const MacLesson lesson = findIn(library.lessons(), rest[2], lessons);

    MacExportQueue::Options qo;
    // Asked again for each export: a copy each time, never a move.
    // NOLINTNEXTLINE(performance-no-automatic-move)
    qo.exportsFolder = [=] { return exports; };
    qo.reveal = [](const fs::path&) {};
    qo.scratchpad = scratchpadPNGExport;
    MacExportQueue queue(library, activity, std::make_shared<DriverLessonRendering>(),
        { .defaults = userDefaults(),
            .mounts = MountTable::system(),
            .clock = Clock::system(),
            .isMoving = [] { return false; } },
        qo);
    // Starts below any real percentage so that 0% is printed too. After that a line appears only
    // when the whole percentage changes: 0.252 and 0.258 both count as 25.
    int shown = -1;
    // Never reset, so the export is paused once at most, even though its fraction is still past
    // the mark after resuming.
    bool paused = false;
    // Runs on every change of the queue's jobs: prints progress, pauses at the mark, and leaves
    // the event loop once this lesson's job has ended. A job that is unfinished but not running,
    // such as a paused one, does nothing here.
    const auto report = [&] {
        const auto job = queue.jobs().find(lesson.url);
        if (job == queue.jobs().end())
            return;
        if (const auto* running = std::get_if<MacExportRunning>(&job->second.value)) {
            if (const int percent = int(running->fraction * 100); percent != shown) {
                shown = percent;
                std::cout << "rendering " << percent << "%" << std::endl;
            }
            // Progress comes in steps, so the mark may be overshot: with 0.5 asked and updates at
            // 0.48 and 0.52, the pause falls at 0.52.
            if (pauseAt && !paused && running->fraction >= *pauseAt) {
                // Set before the call below, so that a job change signalled from within it cannot
                // lead to a second pause.
                paused = true;
                queue.pauseExport(lesson.url);
                std::cout << "paused" << std::endl;
                // The delay is cut to whole milliseconds, so 1.5 becomes 1500. The queue is the
                // timer's context object, which drops the callback if the queue is destroyed
                // first. The captured references stay valid because this function is still inside
                // the event loop.
                if (resumeAfter)
                    QTimer::singleShot(
                        std::chrono::milliseconds(static_cast<long long>(*resumeAfter * 1000)), &queue, [&] {
                            queue.resumeExport(lesson.url);
                            std::cout << "resumed" << std::endl;
                        });
            }
        } else if (!job->second.isUnfinished()) {
            loop.quit();
        }
    };
    // The connection keeps a copy of report, but that copy still refers to shown, paused and the
    // queue in this function.
    QObject::connect(&queue, &MacExportQueue::jobsChanged, &loop, report);
    queue.exportLesson(lesson.url, options);
    // An export may already have ended inside exportLesson. The quit from report would then have
    // come before the loop started and had no effect, and exec would wait forever.
    if (queue.jobs().at(lesson.url).isUnfinished())
        loop.exec();
    // Only finished and failed are expected now; std::get below throws for a job in another state.
    const auto& state = queue.jobs().at(lesson.url).value;
    if (const auto* failed = std::get_if<MacExportFailed>(&state))
        throw Error(failed->message);
    // The movie's path is the last line on standard output, after the progress lines.
    std::cout << std::get<MacExportFinished>(state).url.string() << std::endl;
    return 0;
}

int library(const Args& args)
{
    const auto rest = positional(args, { "--height", "--exports", "--pause-at", "--resume-after" });
    if (rest.empty())
        throw UsageError { "expected \"list\", \"rename\", \"trash\" or \"export\"" };
    // list gets the full arguments because it looks for --json itself; rename and trash need only
    // the positional ones, and export takes both.
    if (rest[0] == "list")
        return list(args);
    if (rest[0] == "rename")
        return rename(rest);
    if (rest[0] == "trash")
        return trash(rest);
    if (rest[0] == "export")
        return exportLesson(args, rest);
    throw UsageError { "unknown library command \"" + rest[0] + "\"" };
}

GLYPHORY_CTL_COMMAND("library",
    "list [--json] | rename <id> <title> | trash <id> | export <lessons-folder> <lesson> [--height "
    "<720|1080|1440|2160>] "
    "[--exports <folder>] [--fast] [--pause-at <fraction> [--resume-after <seconds>]]",
    "List the library's lessons (newest first, with duration and whether exported), rename one, move it to "
    "the Trash, or export one (by id or folder name) as a movie into the exports folder, optionally paused "
    "once "
    "its render passes a fraction.",
    library);

} // namespace
} // namespace glyphory::ctl
