#include "core/lesson/ProjectBundle.h"

#include <optional>

#include "core/lesson/BundleLock.h"
#include "core/lesson/LessonFiles.h"
#include "core/lesson/RecordingReplay.h"
#include "core/lesson/SafePath.h"
#include "core/lesson/StrokesEncoder.h"
#include "core/support/AtomicFile.h"
#include "core/support/SafeRead.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lcBundle, "app.glyphory.studio.lesson")

constexpr std::string_view kDocuments[] = { "project.json", "strokes.json", "events.json" };
// The commit marker of a save, and the prefix of the files it commits.
constexpr std::string_view kSaveMarker = ".saving";
constexpr std::string_view kSavePrefix = ".saving-";

// The one lock of every write of a lesson document, for the whole run (never destroyed, so a
// save during shutdown still finds it). Recursive so that a change may update another lesson.
std::recursive_mutex& writeLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// The lessons whose change is running on this thread (the lock is held meanwhile).
thread_local std::vector<fs::path> t_changing;

struct ChangingScope {
    explicit ChangingScope(fs::path url) { t_changing.push_back(std::move(url)); }
    ~ChangingScope() { t_changing.pop_back(); }
    ChangingScope(const ChangingScope&) = delete;
    ChangingScope& operator=(const ChangingScope&) = delete;
};

fs::path lessonKey(const fs::path& url)
{
    return url.lexically_normal();
}

void refuseNestedWrite(const fs::path& url)
{
    if (std::find(t_changing.begin(), t_changing.end(), lessonKey(url)) != t_changing.end())
        throw ProjectBundleError::updateInProgress(url);
}

// Saves reuse the text of unchanged strokes; used only under writeLock().
StrokesEncoder& strokesEncoder()
{
    static auto* encoder = new StrokesEncoder;
    return *encoder;
}

std::vector<const Stroke*> strokeRefs(const std::vector<Stroke>& strokes)
{
    std::vector<const Stroke*> refs;
    refs.reserve(strokes.size());
    for (const Stroke& s : strokes)
        refs.push_back(&s);
    return refs;
}

bool itemExists(const fs::path& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

void makeFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0755) != 0)
        throw FileError("Cannot create the folder", folder, errno);
}

// One piece of a path that stays in its parent folder, and that the lesson can hold as its
// name (the documents are UTF-8).
bool isSafeFolderName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos && json::isValidUtf8(name);
}

template<class T> T decodeFile(const fs::path& file, const std::string& text, T (*decode)(std::string_view))
{
    try {
        return decode(text);
    } catch (const json::JsonError& e) {
        throw Error("The file " + file.string() + " cannot be read: " + e.what());
    }
}

} // namespace

// --- errors -------------------------------------------------------------------------------

ProjectBundleError::ProjectBundleError(Kind kind, fs::path url, const std::string& sentence)
    : Error(sentence)
    , m_kind(kind)
    , m_url(std::move(url))
{ }

ProjectBundleError ProjectBundleError::alreadyExists(const fs::path& url)
{
    return { Kind::alreadyExists, url, "A lesson already exists at " + url.string() + "." };
}

ProjectBundleError ProjectBundleError::unfinishedRecording(const fs::path& url)
{
    return { Kind::unfinishedRecording, url,
        "The lesson at " + url.string() + " has an unfinished recording." };
}

ProjectBundleError ProjectBundleError::invalidName(const fs::path& url)
{
    return { Kind::invalidName, url,
        "A lesson cannot be made at " + url.string() + ": its name is not a valid folder name." };
}

ProjectBundleError ProjectBundleError::noFreeName(const fs::path& url)
{
    return { Kind::noFreeName, url,
        "No free name was found for a new lesson at " + url.string() + " after "
            + std::to_string(ProjectBundle::maxNameAttempts) + " tries." };
}

ProjectBundleError ProjectBundleError::updateInProgress(const fs::path& url)
{
    return { Kind::updateInProgress, url,
        "The lesson at " + url.string() + " is being changed; the change cannot save or update it again." };
}

// --- creation -----------------------------------------------------------------------------

std::string ProjectBundle::defaultLessonName(Date time)
{
    const double unix = time.unixSeconds();
    // Far beyond any real clock; keeps the conversion to time_t defined.
    const std::time_t t
        = std::isfinite(unix) && std::fabs(unix) < 1e12 ? static_cast<std::time_t>(std::floor(unix)) : 0;
    std::tm local {};
    ::localtime_r(&t, &local);
    char text[64];
    std::snprintf(text, sizeof text, "Lesson %04d-%02d-%02d %02d-%02d-%02d", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

ProjectBundle ProjectBundle::createNew(const fs::path& lessonsFolder)
{
    return create(lessonsFolder, defaultLessonName(Date::now()));
}

ProjectBundle ProjectBundle::create(const fs::path& parent, const std::string& name)
{
    if (!isSafeFolderName(name))
        throw ProjectBundleError::invalidName(parent / (name + std::string(extension)));
    for (int n = 1; n <= maxNameAttempts; ++n) {
        const std::string candidate = n == 1 ? name : name + " (" + std::to_string(n) + ")";
        try {
            return createExactly(parent, candidate);
        } catch (const ProjectBundleError& e) {
            if (e.kind() != ProjectBundleError::Kind::alreadyExists)
                throw;
        }
    }
    throw ProjectBundleError::noFreeName(parent / (name + std::string(extension)));
}

ProjectBundle ProjectBundle::createExactly(const fs::path& parent, const std::string& name)
{
    const fs::path folder = parent / (name + std::string(extension));
    if (!isSafeFolderName(name))
        throw ProjectBundleError::invalidName(folder);
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
        throw FileError("Cannot create the folder", parent, ec.value());
    if (::mkdir(folder.c_str(), 0755) != 0) {
        if (errno == EEXIST)
            throw ProjectBundleError::alreadyExists(folder);
        throw FileError("Cannot create the folder", folder, errno);
    }
    ProjectBundle bundle(folder);
    try {
        makeFolder(bundle.mediaFolder());
        makeFolder(bundle.audioFolder());
        makeFolder(bundle.cacheFolder());
        {
            FileDescriptor journal { ::open(
                bundle.journalURL().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) };
            if (journal.fd < 0)
                throw FileError("Cannot create", bundle.journalURL(), errno);
        }
        Project project;
        project.id = Uuid::random();
        project.name = name;
        project.createdAt = Date::now();
        bundle.save(project, {}, {});
        // The new folder's own entry, so that a crash cannot lose the lesson just made.
        fsyncFolder(parent);
    } catch (...) {
        fs::remove_all(folder, ec);
        throw;
    }
    qCDebug(lcBundle) << "Created lesson" << QString::fromStdString(folder.string());
    return bundle;
}

// --- saving -------------------------------------------------------------------------------

void ProjectBundle::save(
    const Project& project, const std::vector<Stroke>& strokes, const std::vector<InputEvent>& events) const
{
    std::lock_guard lock(writeLock());
    refuseNestedWrite(m_url);
    const BundleLock bundleLock(m_url, BundleLock::Mode::exclusive);
    saveLocked(project, strokeRefs(strokes), events);
}

Project ProjectBundle::saveSession(const Project& session, std::span<const Stroke* const> strokes,
    const std::vector<InputEvent>& events, const std::function<void(Project&)>& change) const
{
    std::lock_guard lock(writeLock());
    refuseNestedWrite(m_url);
    const BundleLock bundleLock(m_url, BundleLock::Mode::exclusive);
    Project merged;
    try {
        merged = loadProject();
    } catch (const FileError&) {
        // A lesson that lost its document is not written into.
        throw;
    } catch (const Error& e) {
        // Unreadable: the session's copy is the best document there is.
        qCWarning(lcBundle) << "Session save replaces an unreadable project:" << e.what();
        merged = session;
    }
    takeSessionFields(merged, session);
    if (change) {
        ChangingScope scope(lessonKey(m_url));
        change(merged);
    }
    saveLocked(merged, strokes, events);
    return merged;
}

void ProjectBundle::takeSessionFields(Project& into, const Project& from)
{
    into.sources = from.sources;
    into.sourceOrder = from.sourceOrder;
    into.audioSegments = from.audioSegments;
    into.videoPath = from.videoPath;
    into.chapters = from.chapters;
    into.duration = from.duration;
    into.sourceTimeline = from.sourceTimeline;
    into.videoPlayback = from.videoPlayback;
    into.webScroll = from.webScroll;
    into.magnifier = from.magnifier;
    into.viewport = from.viewport;
    into.layout = from.layout;
    into.cameraRotation = from.cameraRotation;
}

void ProjectBundle::saveLocked(const Project& project, std::span<const Stroke* const> strokes,
    const std::vector<InputEvent>& events) const
{
    // Everything is encoded before any file is touched: a value that cannot be written fails
    // the save with the lesson as it was.
    const std::string texts[]
        = { encodeProject(project), strokesEncoder().encode(strokes), encodeEvents(events) };

    finishInterruptedSave();
    try {
        for (std::size_t i = 0; i < std::size(kDocuments); ++i)
            writeFileAtomically(m_url / (std::string(kSavePrefix) + std::string(kDocuments[i])), texts[i]);
        // The commit point: from here on the readers take the new files.
        writeFileAtomically(m_url / kSaveMarker, {});
    } catch (...) {
        // Not committed: the new files are no part of the lesson and would only take up room.
        // (A marker that is in place, though not yet durable, has committed: the next save or
        // load takes the new files.)
        if (!itemExists(m_url / kSaveMarker))
            removeLeftovers();
        throw;
    }
    finishInterruptedSave();

    // A recording whose marker is gone but whose checkpoint remains: its clean-up did not finish.
    if (!itemExists(recordingMarkerURL()) && itemExists(snapshotURL())) {
        syncFile(projectURL());
        syncFile(strokesURL());
        syncFile(eventsURL());
        writeFileAtomically(journalURL(), {});
        std::error_code ec;
        fs::remove(snapshotURL(), ec);
        if (ec)
            throw FileError("Cannot remove", snapshotURL(), ec.value());
        // Else a crash could bring the stale checkpoint back, and it would win over these files.
        fsyncFolder(m_url);
    }
}

void ProjectBundle::finishInterruptedSave() const
{
    const fs::path marker = m_url / kSaveMarker;
    if (itemExists(marker)) {
        // Committed: move every new file that has not yet taken its place.
        for (const auto name : kDocuments) {
            const fs::path pending = m_url / (std::string(kSavePrefix) + std::string(name));
            if (itemExists(pending) && ::rename(pending.c_str(), (m_url / name).c_str()) != 0)
                throw FileError("Cannot replace", m_url / name, errno);
        }
        fsyncFolder(m_url);
        if (::unlink(marker.c_str()) != 0 && errno != ENOENT)
            throw FileError("Cannot remove", marker, errno);
        fsyncFolder(m_url);
        removeLeftovers();
        return;
    }
    // Not committed: what a cut-off save left is not part of the lesson.
    removeLeftovers();
}

void ProjectBundle::removeLeftovers() const
{
    const bool committed = itemExists(m_url / kSaveMarker);
    // Only the names the writers of the documents use: the recording files have writers of
    // their own, which do not take the write lock.
    auto isDocument = [](std::string_view name) {
        return std::find(std::begin(kDocuments), std::end(kDocuments), name) != std::end(kDocuments);
    };
    auto isPending = [](std::string_view name) { return name.rfind(kSaveMarker, 0) == 0; };
    std::error_code ec;
    for (fs::directory_iterator it(m_url, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::optional<std::string> target = atomicWriteTarget(name);
        // Uncommitted, everything a save names after its marker is a leftover (also the temporary
        // files of its own writes, "..saving-strokes.json.tmp-…").
        const bool saving
            = name.rfind(kSavePrefix, 0) == 0 || name.rfind("." + std::string(kSaveMarker), 0) == 0;
        const bool leftover
            = (target && (isDocument(*target) || isPending(*target))) || (!committed && saving);
        if (leftover) {
            std::error_code rec;
            fs::remove(it->path(), rec);
        }
    }
    // The temporaries of other writers that are gone (the emptied journal of a killed update);
    // a live writer holds a lock on its temporary, so none is taken from under it.
    removeAtomicWriteLeftovers(m_url);
}

void ProjectBundle::tidy() const
{
    std::lock_guard lock(writeLock());
    refuseNestedWrite(m_url);
    const BundleLock bundleLock(m_url, BundleLock::Mode::exclusive);
    finishInterruptedSave();
}

// --- loading ------------------------------------------------------------------------------

bool ProjectBundle::documentExists(std::string_view name) const
{
    return (itemExists(m_url / kSaveMarker)
               && itemExists(m_url / (std::string(kSavePrefix) + std::string(name))))
        || itemExists(m_url / name);
}

std::string ProjectBundle::readDocument(std::string_view name) const
{
    if (itemExists(m_url / kSaveMarker)) {
        try {
            return readWholeFile(m_url / (std::string(kSavePrefix) + std::string(name)));
        } catch (const FileError& e) {
            // Already moved into place (or never part of this save).
            if (e.errnoValue() != ENOENT)
                throw;
        }
    }
    return readWholeFile(m_url / name);
}

Project ProjectBundle::loadProject() const
{
    if (!itemExists(recordingMarkerURL()) && !itemExists(snapshotURL()))
        return decodeFile(projectURL(), readDocument("project.json"), &decodeProject);
    return loadContents().project;
}

LessonContents ProjectBundle::loadContents() const
{
    if (itemExists(snapshotURL())) {
        RecordingCheckpoint checkpoint = readRecordingCheckpoint(snapshotURL());
        if (!itemExists(recordingMarkerURL()))
            return { std::move(checkpoint.project), std::move(checkpoint.strokes),
                std::move(checkpoint.events) };
        const LessonContents base { checkpoint.project, checkpoint.strokes, checkpoint.events };
        return replayRecording(*this, base, checkpoint);
    }
    // The three texts are read under the write lock, so a save in this process cannot commit
    // between them and hand us one lesson's project with another's strokes. Decoding, the slow
    // part, happens after the lock is released.
    std::string projectText;
    std::optional<std::string> strokesText;
    std::optional<std::string> eventsText;
    {
        // The file lock keeps another process's save from committing in between as well.
        std::lock_guard lock(writeLock());
        const BundleLock bundleLock(m_url, BundleLock::Mode::shared);
        projectText = readDocument("project.json");
        if (documentExists("strokes.json"))
            strokesText = readDocument("strokes.json");
        if (documentExists("events.json"))
            eventsText = readDocument("events.json");
    }
    LessonContents base;
    base.project = decodeFile(projectURL(), projectText, &decodeProject);
    if (strokesText)
        base.strokes = decodeFile(strokesURL(), *strokesText, &decodeStrokes);
    if (eventsText)
        base.events = decodeFile(eventsURL(), *eventsText, &decodeEvents);
    if (itemExists(recordingMarkerURL()))
        return replayRecording(*this, base, std::nullopt);
    return base;
}

// --- the locked update --------------------------------------------------------------------

void ProjectBundle::updateProject(const std::function<void(Project&)>& change) const
{
    std::lock_guard lock(writeLock());
    refuseNestedWrite(m_url);
    // Exclusive for the whole read, change and write, so another process's save cannot be undone.
    const BundleLock bundleLock(m_url, BundleLock::Mode::exclusive);
    if (!itemExists(recordingMarkerURL()) && itemExists(snapshotURL())) {
        LessonContents contents = loadContents();
        {
            ChangingScope scope(lessonKey(m_url));
            change(contents.project);
        }
        saveLocked(contents.project, strokeRefs(contents.strokes), contents.events);
        return;
    }
    if (hasUnfinishedRecording())
        throw ProjectBundleError::unfinishedRecording(m_url);
    Project project = loadProject();
    {
        ChangingScope scope(lessonKey(m_url));
        change(project);
    }
    const std::string text = encodeProject(project);
    finishInterruptedSave();
    writeFileAtomically(projectURL(), text);
}

bool ProjectBundle::hasUnfinishedRecording() const
{
    struct stat st;
    if (::stat(journalURL().c_str(), &st) == 0 && st.st_size > 0)
        return true;
    return itemExists(snapshotURL());
}

// --- paths and files ----------------------------------------------------------------------

bool ProjectBundle::isSafeRelativePath(std::string_view path)
{
    return glyphory::isSafeRelativePath(path);
}

bool ProjectBundle::fileHasContent(std::string_view relativePath) const
{
    if (!isSafeRelativePath(relativePath))
        return false;
    struct stat st;
    return ::stat((m_url / relativePath).c_str(), &st) == 0 && st.st_size > 0;
}

void ProjectBundle::syncFile(const fs::path& file)
{
    FileDescriptor out { ::open(file.c_str(), O_WRONLY | O_CLOEXEC) };
    if (out.fd < 0)
        throw FileError("Cannot open", file, errno);
    if (::fsync(out.fd) != 0)
        throw FileError("Cannot sync", file, errno);
    // A failure to close is of no interest once the data is on disk.
}

} // namespace glyphory
