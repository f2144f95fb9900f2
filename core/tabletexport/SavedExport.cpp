/*
 * Copies a finished video into the exports folder under a readable name and marks whose it is with
 * a sidecar holding the lesson id. saveExport picks the name first, then fills a temporary copy,
 * tells the waiting notice, writes the sidecar and commits the copy last. The notice reaches
 * saveExport through a thread-local pointer instead of a parameter, so both must be on the same
 * thread.
 */
#include "core/tabletexport/SavedExport.h"

#include "core/lesson/ProjectBundle.h"
#include "core/support/AtomicFile.h"
#include "core/support/FileCopy.h"
#include "core/support/FileNames.h"
#include "core/support/SafeRead.h"

#include <QLoggingCategory>

#include <cerrno>
#include <string>

namespace glyphory {
namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lcSavedExport, "app.glyphory.studio.mac.export")

// The count of "<base> (<id8>-N).mp4" stops where the sidecar's name would pass 255 bytes.
constexpr long kLastCount = 999999;

fs::path sidecarOf(const fs::path& video)
{
    return fs::path(video).concat(".lesson-id");
}

bool itemExists(const fs::path& path)
{
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool sidecarNames(const fs::path& video, const std::string& id)
{
    try {
        return readWholeFile(sidecarOf(video)) == id;
    } catch (const FileError&) {
        return false;
    }
}

struct Choice {
    fs::path video;
    bool replaces = false; // the lesson's own earlier video is there
};

// Tries the names in order and stops at the first that is free or already this lesson's. For base
// "Algebra" and id8 "1a2b3c4d": "Algebra.mp4", "Algebra (1a2b3c4d).mp4", "Algebra
// (1a2b3c4d-2).mp4".
Choice chooseName(const fs::path& folder, const std::string& base, const std::string& id)
{
    const std::string id8 = id.substr(0, 8);
    for (long attempt = 0; attempt <= kLastCount; ++attempt) {
        std::string name = base;
        if (attempt == 1)
            name += " (" + id8 + ")";
        else if (attempt >= 2)
            name += " (" + id8 + "-" + std::to_string(attempt) + ")";
        const fs::path candidate = folder / (name + ".mp4");
        if (!itemExists(candidate))
            return { candidate, false };
        if (sidecarNames(candidate, id))
            return { candidate, true };
    }
    throw FileError("No free name for the video in", folder, EEXIST);
}

thread_local SaveExportWrittenNotice* innermostNotice = nullptr;

} // namespace

// m_outer is read before the pointer is moved, which links the notices into a stack. They must be
// destroyed in reverse order on the thread that made them, as local variables are.
SaveExportWrittenNotice::SaveExportWrittenNotice(std::function<void()> written)
    : m_written(std::move(written))
    , m_outer(innermostNotice)
{
    innermostNotice = this;
}

SaveExportWrittenNotice::~SaveExportWrittenNotice()
{
    innermostNotice = m_outer;
}

// An innermost notice with an empty function still hides the outer ones; nothing is passed
// outwards.
void SaveExportWrittenNotice::tell()
{
    if (innermostNotice && innermostNotice->m_written)
        innermostNotice->m_written();
}

fs::path saveExport(const fs::path& video, const fs::path& bundle, const fs::path& exportsFolder)
{
    const Project project = ProjectBundle(bundle).loadProject();
    const std::string id = project.id.toString();
    std::error_code ec;
    fs::create_directories(exportsFolder, ec);
    if (ec)
        throw FileError("Cannot create the folder", exportsFolder, ec.value());

    // What a save killed mid-copy left behind.
    removeAtomicWriteLeftovers(exportsFolder);
    const Choice choice = chooseName(exportsFolder, lessonFileBase(project.title, project.name, id), id);
    const fs::path sidecar = sidecarOf(choice.video);
    bool wroteSidecar = false;
    try {
        AtomicOutputFile copy(choice.video);
        copyFileInto(video, copy.fd(), choice.video);
        // This runs inside the try, so an exception from the callback abandons the save like a
        // failed copy does.
        SaveExportWrittenNotice::tell();
        // The sidecar first: a crash after it leaves a sidecar without video, which names nothing.
        if (!choice.replaces) {
            writeFileAtomically(sidecar, id);
            wroteSidecar = true;
        }
        // With `keep`, a file that took the free name since chooseName looked is not overwritten:
        // the commit returns false and the save fails with EEXIST.
        const auto existing
            = choice.replaces ? AtomicOutputFile::Existing::replace : AtomicOutputFile::Existing::keep;
        if (!copy.commit(existing))
            throw FileError("Cannot move " + copy.temporaryPath().string() + " to", choice.video, EEXIST);
    } catch (...) {
        // Only a sidecar written by this call is removed; when replacing, the earlier video still
        // needs its own. Passing `ec` keeps a failed removal from hiding the first error.
        if (wroteSidecar)
            fs::remove(sidecar, ec);
        throw;
    }
    qCInfo(lcSavedExport, "Mac export saved path=%s", choice.video.c_str());
    return choice.video;
}

} // namespace glyphory
