/*
 * Takes in files that arrive in chunks and files them in the open lesson. A finished upload is
 * sorted by its name: web tiles wait under hidden names, descriptions wait in pending maps keyed
 * by source ID, and the remaining files are imported or replace a web source's picture. Tiles must
 * arrive before the index that names them, while a canvas description and its background picture
 * may come in either order. Replacing a web picture updates the project, saves it, and only then
 * removes files that no source uses.
 */
#include "studio/session/SourceUploads.h"

#include "studio/session/SessionController.h"

#include "core/lesson/SafePath.h"
#include "core/support/AtomicFile.h"

#include <QLoggingCategory>

#include <algorithm>

namespace glyphory {

namespace fs = std::filesystem;

namespace {
Q_LOGGING_CATEGORY(lcUploads, "app.glyphory.studio.mac.export")

// Descriptions and indexes are read whole; none is ever near this.
constexpr std::int64_t maxDescriptionBytes = static_cast<std::int64_t>(WebPageTiles::maxIndexBytes);

// The result points into the project's source list, so it holds only until that list changes. Null
// means either no project or no such ID.
const MediaSource* findSource(const std::optional<Project>& project, const Uuid& id)
{
    if (!project)
        return nullptr;
    const auto it = std::find_if(
        project->sources.begin(), project->sources.end(), [&](const MediaSource& s) { return s.id == id; });
    return it == project->sources.end() ? nullptr : &*it;
}

const MediaSource* findWebSource(const std::optional<Project>& project, const Uuid& id)
{
    const MediaSource* s = findSource(project, id);
    return s && s->kind == SourceKind::web ? s : nullptr;
}

bool isRegularFile(const fs::path& path)
{
    std::error_code ec;
    // Asks about the entry itself and does not follow links, so a symbolic link is not a regular
    // file here. A missing file or a failed query also gives false.
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// A file directly in the bundle's "media" folder, with links resolved, that may be removed:
// never anything outside that folder.
std::optional<fs::path> mediaFileInside(const ProjectBundle& bundle, const std::string& name)
{
    // Only a bare file name is accepted; a slash would lead into a subfolder.
    if (name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    auto resolved = resolveInside(bundle.url(), "media/" + name);
    std::error_code ec;
    const fs::path media = fs::weakly_canonical(bundle.mediaFolder(), ec);
    // Two checks on resolved paths: the file's parent must be the media folder, and that folder's
    // parent must be the bundle. The second one refuses a media folder that is itself a link to
    // another place.
    if (!resolved || ec || resolved->parent_path() != media
        || media.parent_path() != fs::weakly_canonical(bundle.url(), ec))
        return std::nullopt;
    return resolved;
}

template<class T> std::optional<T> decodeQuietly(std::string_view bytes)
{
    // A decoding exception becomes an empty result, so callers handle unreadable input with a
    // plain test.
    try {
        return json::decode<T>(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

void SourceUploads::handlePhotoUpload(const PhotoUploadPayload& chunk)
{
    if (!chunk.isAcceptableChunk() || chunk.totalBytes > UploadAssembler::maxTotalBytes)
        return;
    const std::string& name = chunk.fileName;
    // A background name has to match the source it came with; otherwise one source's upload could
    // be stored under another's name.
    if (name.find("-bgcanvas.") != std::string::npos && !isCanvasBackgroundName(name, chunk.sourceID))
        return;
    // A source already in the lesson accepts only new web material: an index or description, a
    // tile, or a picture if it is a web source. This is tested for each chunk, before anything is
    // spooled.
    if (const MediaSource* existing = findSource(m_session.project(), chunk.sourceID)) {
        const bool updates = endsWith(name, "-page.json") || isWebTileName(name, chunk.sourceID)
            || (endsWith(name, "-page.png") && existing->kind == SourceKind::web);
        if (!updates)
            return;
    }
    // Gives a file only once the upload is complete; until then the chunk is just collected.
    auto file = m_uploads.take(chunk, m_spoolFolder);
    if (file)
        handleCompletedUpload(std::move(*file), name, chunk.sourceID);
}

void SourceUploads::handleCompletedUpload(SpooledFile file, const std::string& name, const Uuid& id)
{
    // The order of these tests matters, since the last step imports whatever is left as a new
    // source. Names with a special role have to be caught before it.
    if (isWebTileName(name, id)) {
        if (!m_session.bundle())
            return;
        try {
            // The leading dot marks a tile as waiting. The tile now in use keeps its place until
            // handleTileIndex has seen the complete set.
            file.moveTo(m_session.bundle()->mediaFolder() / ("." + name), true);
        } catch (const std::exception& e) {
            m_session.setLastError(std::string("Could not save web tile: ") + e.what());
        }
        return;
    }
    if (name.rfind(uploadIDText(id) + "-bgcanvas.", 0) == 0) {
        if (!m_session.bundle() || !isSafeRelativePath(name))
            return;
        const auto destination = resolveInside(m_session.bundle()->url(), "media/" + name);
        if (!destination)
            return;
        try {
            file.moveTo(*destination, true);
        } catch (const std::exception& e) {
            m_session.setLastError(std::string("Could not save canvas background: ") + e.what());
        }
        // Also called after a failed move: addCanvasSource checks for the picture itself and keeps
        // waiting while it is absent.
        addCanvasSource(id);
        return;
    }
    if (endsWith(name, "-canvas.json")) {
        const auto bytes = file.readAll(maxDescriptionBytes);
        const auto meta = bytes ? decodeQuietly<CanvasSourceSidecar>(*bytes) : std::nullopt;
        if (!meta) {
            m_session.setLastError("Ignored an unreadable canvas tab description from the iPad.");
            return;
        }
        // The received bytes are kept beside the decoded form, because addCanvasSource writes them
        // out unchanged as the source's file.
        m_pendingCanvasMeta[id] = PendingCanvas { *meta, *bytes };
        addCanvasSource(id);
        return;
    }
    if (endsWith(name, "-page.json")) {
        const auto bytes = file.readAll(maxDescriptionBytes);
        // Two kinds of description share this ending. The tile index is tried first, and whatever
        // does not decode as one is read as a plain page description, which then waits for its
        // picture.
        if (const auto index = bytes ? WebPageTiles::decodeIndex(*bytes) : std::nullopt) {
            handleTileIndex(std::move(file), name, id, *index);
            return;
        }
        storeWebPageSidecar(bytes.value_or(std::string()), id);
        return;
    }
    if (endsWith(name, "-page.png") && findWebSource(m_session.project(), id)) {
        replaceWebSnapshot(std::move(file), name, id);
        return;
    }
    importUploadedFile(std::move(file), name, id);
}

void SourceUploads::handleTileIndex(
    SpooledFile file, const std::string& name, const Uuid& id, const WebPageIndex& index)
{
    if (!m_session.bundle()) {
        m_session.setLastError(std::string(SessionController::webStillLoadingText));
        return;
    }
    const fs::path media = m_session.bundle()->mediaFolder();
    // First pass, which moves nothing. Each tile must carry a name that belongs to this source and
    // exist either waiting or in place. With 3 tiles named and the third absent, the first two
    // stay hidden and the old page remains whole.
    for (const WebPageTile& tile : index.tiles) {
        if (!isWebTileName(tile.file, id)
            || !(isRegularFile(media / ("." + tile.file)) || isRegularFile(media / tile.file))) {
            m_session.setLastError(std::string(SessionController::webStillLoadingText));
            return;
        }
    }
    // Every tile is here: the waiting ones take their places together with the index.
    for (const WebPageTile& tile : index.tiles) {
        const fs::path staged = media / ("." + tile.file);
        // No waiting copy means the tile is already in its final place, as the first pass
        // established.
        if (!isRegularFile(staged))
            continue;
        if (::rename(staged.c_str(), (media / tile.file).c_str()) != 0) {
            m_session.setLastError(std::string("Could not save web tile: ")
                + FileError("Cannot write", media / tile.file, errno).what());
            return;
        }
    }
    // Makes the renames durable before the index that relies on them is stored.
    fsyncFolder(media);
    // Set before the branch, because both paths take the page's address and size from this map and
    // erase the entry.
    m_pendingWebMeta[id] = WebPageSidecar { index.webURL, index.pageWidth, index.pageHeight };
    if (findWebSource(m_session.project(), id))
        replaceWebSnapshot(std::move(file), name, id);
    else
        importUploadedFile(std::move(file), name, id);
}

void SourceUploads::importUploadedFile(SpooledFile file, const std::string& name, const Uuid& id)
{
    // The ID is already in the lesson, so the upload only makes that source current and the file
    // is not imported.
    if (findSource(m_session.project(), id)) {
        m_session.setCurrentSourceID(id);
        return;
    }
    const bool isWeb = endsWith(name, "-page.png") || endsWith(name, "-page.json");
    std::optional<WebPageSidecar> meta;
    if (isWeb) {
        if (const auto it = m_pendingWebMeta.find(id); it != m_pendingWebMeta.end()) {
            meta = it->second;
            m_pendingWebMeta.erase(it);
        }
    }
    std::string fileName = name;
    if (!isWeb) {
        const std::string ext = fs::path(name).extension().string();
        // Other files are named after their source: "photo.jpg" becomes the ID text plus ".jpg".
        // The extension includes its dot, hence the substr(1).
        fileName = uploadIDText(id) + "." + (ext.size() > 1 ? ext.substr(1) : std::string());
    }
    // Points at this function's own parameter, so the writer passed below may run only while
    // importSource is still running.
    SpooledFile* spool = &file;
    m_session.importSource(fileName, id, false,
        isWeb ? std::optional<SourceKind>(SourceKind::web) : std::nullopt, meta, std::nullopt,
        [spool](const fs::path& destination) {
            // An existing file is not replaced; moveTo reports it by returning false, which
            // becomes an error here.
            if (!spool->moveTo(destination, false))
                throw FileError("Cannot write", destination, EEXIST);
        });
    m_session.applyPending(id);
}

void SourceUploads::storeWebPageSidecar(std::string_view bytes, const Uuid& id)
{
    const auto meta = decodeQuietly<WebPageSidecar>(bytes);
    if (!meta) {
        m_session.setLastError("Ignored an unreadable web page description from the iPad.");
        return;
    }
    m_pendingWebMeta[id] = *meta;
}

QFuture<void> SourceUploads::replaceWebSnapshot(SpooledFile file, const std::string& name, const Uuid& id)
{
    const MediaSource* found = findWebSource(m_session.project(), id);
    if (!m_session.bundle() || !found)
        return QtFuture::makeReadyFuture();
    // A copy, so that the step after the save can tell whether the same lesson is still open.
    const ProjectBundle target = *m_session.bundle();
    const std::string ext = fs::path(name).extension().string();
    const std::string newPath = "media/" + uploadIDText(id) + "-page" + ext;
    // Copied because changeProject overwrites the path further down.
    const std::string oldPath = found->path;
    // The old index has to be read before the move: when the old and new paths are the same, the
    // move replaces it.
    std::optional<WebPageIndex> oldIndex;
    if (const auto old = resolveInside(target.url(), oldPath))
        oldIndex = WebPageTiles::loadIndex(*old);

    try {
        const auto destination = resolveInside(target.url(), newPath);
        if (!destination)
            throw FileError("Cannot write", target.url() / newPath, EACCES);
        file.moveTo(*destination, true);
    } catch (const std::exception& e) {
        qCCritical(lcUploads, "Web page snapshot write failed reason=%s", e.what());
        m_session.setLastError("Couldn't save the updated website picture. Try again in a moment.");
        return QtFuture::makeReadyFuture();
    }

    // What the new capture no longer uses, removed once the lesson stops naming it.
    std::vector<std::string> unused;
    // The paths differ when the extension does, for example a page that was a .png and is now a
    // .json index. Dropping the 6 characters of "media/" leaves the bare name that mediaFileInside
    // expects.
    if (oldPath != newPath && isSafeRelativePath(oldPath) && oldPath.rfind("media/", 0) == 0)
        unused.push_back(oldPath.substr(6));
    if (oldIndex) {
        std::vector<std::string> keep;
        if (const auto now = resolveInside(target.url(), newPath))
            if (const auto index = WebPageTiles::loadIndex(*now))
                for (const WebPageTile& tile : index->tiles)
                    keep.push_back(tile.file);
        // With old tiles a, b, c and new tiles a, b, d, only c is listed for removal.
        for (const WebPageTile& tile : oldIndex->tiles)
            if (std::find(keep.begin(), keep.end(), tile.file) == keep.end())
                unused.push_back(tile.file);
    }

    std::optional<WebPageSidecar> meta;
    if (const auto it = m_pendingWebMeta.find(id); it != m_pendingWebMeta.end()) {
        meta = it->second;
        m_pendingWebMeta.erase(it);
    }
    // The source was found above and the project has not changed since, so the search inside
    // succeeds. Only the details that the description carries are overwritten.
    m_session.changeProject([&](Project& p) {
        const auto it = std::find_if(p.sources.begin(), p.sources.end(),
            [&](const MediaSource& s) { return s.id == id && s.kind == SourceKind::web; });
        it->path = newPath;
        if (meta && meta->webURL)
            it->webURL = meta->webURL;
        if (meta && meta->pageWidth)
            it->pageWidth = meta->pageWidth;
        if (meta && meta->pageHeight)
            it->pageHeight = meta->pageHeight;
    });
    // The path is often the same as before, so the raised version is what shows that the picture
    // behind it is new.
    m_session.bumpWebSnapshotVersion(id);
    // Passing the session as context makes this step run in the session's thread, where its state
    // may be read.
    return m_session.saveProject().then(&m_session, [this, target, unused](bool saved) {
        // After a failed save the document on disk may still name the old files, so they stay.
        // They also stay when another lesson has been opened meanwhile.
        if (!saved || !m_session.bundle() || !(*m_session.bundle() == target) || !m_session.project())
            return;
        // Names the lesson uses again meanwhile (a newer capture) stay.
        std::vector<std::string> used;
        for (const MediaSource& s : m_session.project()->sources) {
            if (s.path.rfind("media/", 0) == 0)
                used.push_back(s.path.substr(6));
            if (s.kind == SourceKind::web)
                if (const auto file = resolveInside(target.url(), s.path))
                    if (const auto index = WebPageTiles::loadIndex(*file))
                        for (const WebPageTile& tile : index->tiles)
                            used.push_back(tile.file);
        }
        for (const std::string& name : unused) {
            if (std::find(used.begin(), used.end(), name) != used.end())
                continue;
            if (const auto file = mediaFileInside(target, name)) {
                std::error_code ec;
                fs::remove(*file, ec); // a file that stays is only wasted space
            }
        }
    });
}

// Called when the description arrives and again when a background does. It returns early while one
// of them is missing, leaving the description pending for the next call.
void SourceUploads::addCanvasSource(const Uuid& id)
{
    const auto it = m_pendingCanvasMeta.find(id);
    if (it == m_pendingCanvasMeta.end())
        return;
    const CanvasSourceSidecar meta = it->second.meta;
    if (meta.background) {
        if (const auto* image = std::get_if<NotesImage>(&*meta.background)) {
            // An image background waits until its picture is in the lesson.
            if (!m_session.bundle() || !isSafeRelativePath(image->path))
                return;
            const auto file = resolveInside(m_session.bundle()->url(), image->path);
            std::error_code ec;
            if (!file || !fs::exists(*file, ec))
                return;
        }
    }
    if (const MediaSource* existing = findSource(m_session.project(), id)) {
        // The pointer found is to a const source, so its position is used to reach the same entry
        // in the editable project.
        const auto index = existing - m_session.project()->sources.data();
        m_session.changeProject([&](Project& p) {
            MediaSource& s = p.sources[static_cast<std::size_t>(index)];
            // The background is always replaced, so a description without one clears it; the page
            // aspect changes only if it is given.
            s.background = meta.background;
            if (meta.pageAspect)
                s.pageAspect = meta.pageAspect;
        });
        m_session.saveProject();
        return;
    }
    // The bytes are moved out before the entry is erased, since erasing destroys them.
    const std::string data = std::move(it->second.data);
    m_pendingCanvasMeta.erase(it);
    m_session.importSource(uploadIDText(id) + "-canvas.json", id, false, SourceKind::canvas, std::nullopt,
        meta, [&data](const fs::path& destination) {
            AtomicOutputFile out(destination);
            out.write(data);
            // An existing file is kept, and the refused commit becomes an error.
            if (!out.commit(AtomicOutputFile::Existing::keep))
                throw FileError("Cannot write", destination, EEXIST);
        });
    m_session.applyPending(id);
}

} // namespace glyphory
