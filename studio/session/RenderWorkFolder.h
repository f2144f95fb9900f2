#pragma once
// Where a render of the open lesson writes before its movie takes its place. The render folder
// ("<name>-render" in the exports folder) only ever holds a finished "lesson.mp4": the renderer
// writes into a hidden folder beside it, ".mac-render-<name>-render-<uuid>", and on success the
// movie is synced and renamed over the old one in one step. A failed or stopped render drops its
// work folder and leaves the previous movie; a killed one leaves its folder behind, and the next
// render of that lesson removes it.
//
// A work folder is held by an exclusive flock on the folder itself while its render runs, so a
// render in another process (the application and glyphoryctl over one exports folder) never
// loses its folder to this one's sweep: only folders nobody holds are removed.
//
// Threads: any one thread at a time (the render's worker). Every step blocks on the file system.

#include "core/support/AtomicFile.h"

#include <filesystem>
#include <string>
#include <vector>

namespace glyphory {

class RenderWorkFolder {
public:
    // Removes the unheld work folders of earlier renders into `renderFolder`, then makes and
    // holds a fresh one beside it (making the exports folder when missing). Throws FileError.
    explicit RenderWorkFolder(std::filesystem::path renderFolder);
    // Removes the work folder with whatever is still in it (all of it after a failure, nothing
    // of value after place()); errors are ignored.
    ~RenderWorkFolder();
    RenderWorkFolder(const RenderWorkFolder&) = delete;
    RenderWorkFolder& operator=(const RenderWorkFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Syncs `name` of the work folder and renames it over `name` in the render folder (made when
    // missing), then syncs the render folder. Throws FileError; the old file stays on failure.
    std::filesystem::path place(const std::string& name);

    // The work folders of `renderFolder` that lie beside it now, held or not.
    static std::vector<std::filesystem::path> leftovers(const std::filesystem::path& renderFolder);

private:
    std::filesystem::path m_target;
    std::filesystem::path m_path;
    FileDescriptor m_hold; // the flock that keeps other sweeps away
};

} // namespace glyphory
