#pragma once
// A lesson on disk: a folder "<name>.glyphory" holding "project.json", "strokes.json",
// "events.json", the recording journal and markers, and the folders "media", "audio", "cache".
//
// `ProjectBundle` is a plain value naming one such folder; it holds no open file and no content.
// Every operation is synchronous, runs on the calling thread and may be called from any thread.
//
// Writing: `save` and `updateProject` take one process-wide lock, so a save cannot undo a
// concurrent update of the title or look, and the other way round. A save encodes all three
// documents first and then commits them together: new files are written durably beside the old
// ones under ".saving-" names, a commit marker ".saving" is written, then each file takes its
// place and the marker goes. The loaders read the ".saving-" file while the marker is there, so
// a crash at any point leaves a lesson that loads as the old or the new one, never a mix; the next
// save or update finishes (or discards) what a crash left.
//
// Reading takes the same lock only while it reads the documents' bytes, so a load never mixes
// two saves of this process. Beside it, an advisory file lock on the folder (BundleLock.h) is
// taken shared for that read and exclusive by every save and update, so a load in another process
// (the command-line tools, a second application) never mixes two saves either.
//
// Leftovers: a write cut off by a crash leaves ".saving-" files or temporary files of the atomic
// writer (".project.json.tmp-…"). The next save or update, and `tidy` (which the start-up recovery
// runs), remove them; a save that fails before its commit removes its own at once. While recording files are
// present the loaders rebuild the lesson from the checkpoint and the journal (RecordingReplay.h).

#include "core/lesson/RecordingChange.h"
#include "core/support/Defaults.h"
#include "core/support/Error.h"

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glyphory {

class ProjectBundleError : public Error {
public:
    enum class Kind {
        alreadyExists, // "A lesson already exists at <path>."
        unfinishedRecording, // "The lesson at <path> has an unfinished recording."
        invalidName, // the name cannot be a folder name (or is not valid UTF-8)
        noFreeName, // every numbered variant of the name is taken
        updateInProgress, // a change tried to write the lesson it is changing
    };

    static ProjectBundleError alreadyExists(const std::filesystem::path& url);
    static ProjectBundleError unfinishedRecording(const std::filesystem::path& url);
    static ProjectBundleError invalidName(const std::filesystem::path& url);
    static ProjectBundleError noFreeName(const std::filesystem::path& url);
    static ProjectBundleError updateInProgress(const std::filesystem::path& url);

    Kind kind() const { return m_kind; }
    const std::filesystem::path& url() const { return m_url; }

private:
    ProjectBundleError(Kind kind, std::filesystem::path url, const std::string& sentence);
    Kind m_kind;
    std::filesystem::path m_url;
};

class ProjectBundle {
public:
    static constexpr std::string_view extension = ".glyphory";
    // How many names create() tries: N, N (2) … N (maxNameAttempts).
    static constexpr int maxNameAttempts = 1000;

    explicit ProjectBundle(std::filesystem::path url)
        : m_url(std::move(url))
    { }

    const std::filesystem::path& url() const { return m_url; }
    std::filesystem::path projectURL() const { return m_url / "project.json"; }
    std::filesystem::path strokesURL() const { return m_url / "strokes.json"; }
    std::filesystem::path eventsURL() const { return m_url / "events.json"; }
    std::filesystem::path journalURL() const { return m_url / "journal.jsonl"; }
    std::filesystem::path snapshotURL() const { return m_url / ".recording-snapshot.json"; }
    std::filesystem::path recordingMarkerURL() const { return m_url / ".recording"; }
    std::filesystem::path mediaFolder() const { return m_url / "media"; }
    std::filesystem::path audioFolder() const { return m_url / "audio"; }
    std::filesystem::path cacheFolder() const { return m_url / "cache"; }

    // "Lesson yyyy-MM-dd HH-mm-ss" in the local time zone, Western digits, 24-hour clock.
    static std::string defaultLessonName(Date time);

    // A new lesson in `lessonsFolder`, named after the current time. The storage side names the
    // folder and checks its drive first (MacStoragePaths::createNewLesson).
    static ProjectBundle createNew(const std::filesystem::path& lessonsFolder);
    // A new lesson in `parent` named `name`, or "name (2)", "name (3)" … when taken; at most
    // maxNameAttempts names are tried (then noFreeName). A name that is not one safe folder name
    // fails with invalidName. Other failures are passed on; a half-made folder is removed.
    static ProjectBundle create(const std::filesystem::path& parent, const std::string& name);
    // One attempt with exactly `name`; alreadyExists when the folder is there.
    static ProjectBundle createExactly(const std::filesystem::path& parent, const std::string& name);

    // Replaces the three documents together (see above). Fails with the first encoding or file
    // error; an encoding failure leaves every file as it was. When the checkpoint of a recording
    // whose marker is gone remains, the save also forces the files to disk, empties the journal
    // and removes the checkpoint.
    void save(const Project& project, const std::vector<Stroke>& strokes,
        const std::vector<InputEvent>& events) const;

    // The save of a lesson open in a live session, which may be stale in everything but what
    // the session itself writes: under the same locks as `save`, the fields a session owns
    // (takeSessionFields) come from `session`, every other field (title, look …) from
    // "project.json" as it is on disk, so a change made with updateProject meanwhile is kept.
    // `change`, when given, then alters the merged document (the session's own title edit).
    // A "project.json" that cannot be decoded is replaced by `session` whole. Returns the
    // document written. Throws as `save`; a missing "project.json" fails with its FileError.
    Project saveSession(const Project& session, std::span<const Stroke* const> strokes,
        const std::vector<InputEvent>& events, const std::function<void(Project&)>& change = {}) const;
    // Copies the fields a live session writes: sources and their order, audio segments, the
    // camera movie's path, chapters, duration and the timed samples.
    static void takeSessionFields(Project& into, const Project& from);

    // The lesson document; through the replay while recording files are present.
    Project loadProject() const;
    // The three documents; a missing "strokes.json" or "events.json" reads as empty.
    LessonContents loadContents() const;

    // Changes "project.json" under the process-wide lock. Refuses (unfinishedRecording) while
    // the journal is non-empty or a checkpoint is present, except for a checkpoint without marker,
    // which the update finishes with a full save. A change may update another lesson; one that
    // saves or updates the lesson being changed fails with updateInProgress. When the change or
    // any step fails, nothing is written.
    void updateProject(const std::function<void(Project&)>& change) const;

    // Finishes or discards what an interrupted save left and removes the leftovers of cut-off
    // writes of the documents, under the same locks as a save. Throws FileError.
    void tidy() const;

    // "journal.jsonl" longer than 0 bytes, or ".recording-snapshot.json" present.
    bool hasUnfinishedRecording() const;

    // The rule every path from a lesson or the tablet passes before it is joined to a folder.
    static bool isSafeRelativePath(std::string_view path);
    // Whether the item at a (safe) bundle-relative path exists with a size above 0; never fails.
    bool fileHasContent(std::string_view relativePath) const;
    // Forces a file's contents to disk (opened for writing, neither created nor truncated).
    static void syncFile(const std::filesystem::path& file);

    bool operator==(const ProjectBundle&) const = default;

private:
    void saveLocked(const Project& project, std::span<const Stroke* const> strokes,
        const std::vector<InputEvent>& events) const;
    void finishInterruptedSave() const;
    // Removes temporary files of the documents' atomic writes and, unless a commit is in place,
    // the ".saving" files. Never fails.
    void removeLeftovers() const;
    std::string readDocument(std::string_view name) const;
    bool documentExists(std::string_view name) const;

    std::filesystem::path m_url;
};

} // namespace glyphory
