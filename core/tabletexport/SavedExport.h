#pragma once
// The copy of an iPad export kept in the exports folder: named after the lesson's title, with a
// sidecar "<video name>.lesson-id" holding the lesson id, so that saving the same lesson again
// replaces its own earlier video while a video of another lesson with the same title is never
// touched.
//
// Names: "<base>.mp4"; when that belongs to another lesson (or to no readable sidecar),
// "<base> (<id8>).mp4", then "<base> (<id8>-2).mp4", "-3" … (id8: the first 8 characters of
// the lesson id). The base is lessonFileBase (core/support/FileNames.h).
//
// Crash safety: the video is copied into an AtomicOutputFile in the exports folder; the sidecar
// is written (atomically) before the copy is committed under the chosen name, so a video never
// stands without its sidecar. A sidecar left alone by a crash names no video; a name counts as
// taken only by a video, so the orphan is simply overwritten by the next save under that name.
// The temporary files a killed save left are removed by the next save.
//
// Blocking file work: call it off the main thread. Touches no service state.

#include <filesystem>
#include <functional>

namespace glyphory {

// Saves `video` (left in place) for the lesson in `bundle` into `exportsFolder` (created when
// missing) and returns the saved video's path. Throws the project read's error or FileError;
// on failure the temporary copy is removed, an earlier video stays as it was, and a sidecar
// written for a name that was free is removed again.
std::filesystem::path saveExport(const std::filesystem::path& video, const std::filesystem::path& bundle,
    const std::filesystem::path& exportsFolder);

// While one is alive, a saveExport on the same thread calls `written` once every byte of its
// copy is written, before the copy is flushed to the drive and takes its name: from then on only
// the flush, the sidecar and the rename can still fail. The export service starts streaming the
// same video to the tablet at that point. Notices nest; the innermost hears.
class SaveExportWrittenNotice {
public:
    explicit SaveExportWrittenNotice(std::function<void()> written);
    ~SaveExportWrittenNotice();
    SaveExportWrittenNotice(const SaveExportWrittenNotice&) = delete;
    SaveExportWrittenNotice& operator=(const SaveExportWrittenNotice&) = delete;

    // Tells the innermost notice of this thread, if any.
    static void tell();

private:
    std::function<void()> m_written;
    SaveExportWrittenNotice* m_outer;
};

} // namespace glyphory
