// The open lesson's sources: the one import every origin goes through (files the user drops,
// files the tablet uploads), the current source with its timeline, the picture sent to the
// tablet, and the duration of a new video.

#include "studio/session/SessionSources.h"

#include "studio/session/SessionController.h"

#include "studio/session/ExifReader.h"
#include "studio/session/SourceImage.h"

#include "core/lesson/SafePath.h"
#include "core/link/session/LinkManager.h"
#include "core/media/MediaProbe.h"
#include "core/support/AtomicFile.h"

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {
Q_LOGGING_CATEGORY(lcSources, "app.glyphory.studio.mac.export")

std::string lowercase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isVideoFile(const fs::path& file)
{
    // Goes by the extension alone and ignores its case: "Clip.MOV" gives ".mov" and counts as
    // video. The contents are not looked at.
    const std::string ext = lowercase(file.extension().string());
    return ext == ".mov" || ext == ".mp4" || ext == ".m4v";
}

// The name a new file takes in "media": its last component; a name that is no file name
// ("", ".", "..") becomes "<UUID>.img". On a clash one try with 8 characters of a new UUID.
std::string chooseMediaName(const std::string& given, const fs::path& media)
{
    // filename() drops the folders in the given name, so "../../a.jpg" becomes "a.jpg" and the
    // file lands directly in the media folder.
    std::string name = fs::path(given).filename().string();
    if (name.empty() || name == "." || name == "..")
        name = Uuid::random().toString() + ".img";
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link also counts as a taken name.
    if (!fs::exists(fs::symlink_status(media / name, ec)))
        return name;
    const fs::path asPath(name);
    std::string ext = asPath.extension().string();
    // extension() includes the dot, which is cut off here: a second "cat.jpg" becomes "cat-", 8
    // characters and ".jpg". A name without an extension, or ending in a bare dot, gets "img".
    ext = ext.size() > 1 ? ext.substr(1) : "img";
    const std::string base = asPath.stem().string();
    return base + "-" + Uuid::random().toString().substr(0, 8) + "." + ext;
}

// Copies a regular file to `destination` through a temporary beside it; never replaces.
void copyRegularFile(const fs::path& from, const fs::path& destination)
{
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        throw FileError("Cannot read", from, errno);
    struct stat st { };
    // Asks the open descriptor rather than the path, so the type checked belongs to the very file
    // that is read below.
    if (::fstat(in.fd, &st) != 0)
        throw FileError("Cannot read", from, errno);
    if (!S_ISREG(st.st_mode))
        throw FileError("Cannot read", from, "It is not a file.", EISDIR);
    AtomicOutputFile out(destination);
    std::array<char, 1 << 20> buffer;
    readChunks(in.fd, buffer, from, [&](std::string_view chunk) { out.write(chunk); });
    // The destination may have appeared since its name was chosen; the existing file then stays
    // and the import fails with EEXIST.
    if (!out.commit(AtomicOutputFile::Existing::keep))
        throw FileError("Cannot write", destination, EEXIST);
}

} // namespace

void fromJson(const json::In& in, WebPageSidecar& out)
{
    out.webURL = in.opt<std::string>("webURL");
    out.pageWidth = in.opt<double>("pageWidth");
    out.pageHeight = in.opt<double>("pageHeight");
}

json::Json toJson(const WebPageSidecar& v)
{
    return json::Out()
        .opt("webURL", v.webURL)
        .opt("pageWidth", v.pageWidth)
        .opt("pageHeight", v.pageHeight)
        .take();
}

// --- import ---------------------------------------------------------------------------------

void SessionSources::importPhotos(const std::vector<fs::path>& files)
{
    // Each file goes through an import of its own: a failed write does not stop the rest, and the
    // last file imported ends up as the current source. The writer holds its own copy of the path.
    for (const fs::path& file : files)
        importSource(file.filename().string(), Uuid::random(), true, std::nullopt, std::nullopt, std::nullopt,
            [file](const fs::path& destination) { copyRegularFile(file, destination); });
}

void SessionSources::importFailed(const std::string& reason)
{
    qCCritical(lcSources, "Photo import failed reason=%s", reason.c_str());
    m_session.setLastError(std::string(SessionController::importFailedText));
}

void SessionSources::importSource(const std::string& name, const Uuid& id, bool pushToIPad,
    std::optional<SourceKind> kind, std::optional<WebPageSidecar> webMeta,
    std::optional<CanvasSourceSidecar> canvasMeta, const SourceWriter& write)
{
    if (const auto refusal = m_storage.requireLessonsAvailable()) {
        m_session.setLastError(*refusal);
        return;
    }
    if (!m_session.bundle() || !m_session.project())
        m_session.newProject();
    if (!m_session.bundle() || !m_session.project())
        return;
    // A copy, because loadVideoDuration() later compares it with whatever lesson is open when the
    // probe ends.
    const ProjectBundle target = *m_session.bundle();
    fs::path destination;
    try {
        MacStoragePaths::requireDriveConnected(target.url(), "Lesson", m_defaults, m_mounts);
        std::error_code ec;
        // Checked before create_directories(), which could otherwise build a new folder tree where
        // a moved or unmounted lesson used to be.
        if (!fs::exists(target.projectURL(), ec))
            throw StorageError("Lesson is unavailable: " + target.url().string()
                + ". Reconnect its drive or reopen it from Lessons.");
        fs::create_directories(target.mediaFolder(), ec);
        if (ec)
            throw FileError("Cannot create", target.mediaFolder(), ec.value());
        destination = target.mediaFolder() / chooseMediaName(name, target.mediaFolder());
        // The file is on disk before the project names it; a throw up to here leaves the project's
        // source list without the new entry.
        write(destination);
    } catch (const std::exception& e) {
        importFailed(e.what());
        return;
    }

    const bool isVideo = isVideoFile(destination);
    MediaSource source;
    source.id = id;
    // Built from the destination and not from the given name, which chooseMediaName() may have
    // altered.
    source.path = "media/" + destination.filename().string();
    // A kind from the caller wins. Otherwise a video extension gives video, and anything else
    // stays without a kind, the one case in which EXIF data is read.
    source.kind = kind ? kind : (isVideo ? std::optional<SourceKind>(SourceKind::video) : std::nullopt);
    if (!source.kind)
        source.exif = ExifReader::read(destination);
    if (source.kind == SourceKind::web && webMeta) {
        source.webURL = webMeta->webURL;
        source.pageWidth = webMeta->pageWidth;
        source.pageHeight = webMeta->pageHeight;
    }
    if (source.kind == SourceKind::canvas && canvasMeta) {
        source.background = canvasMeta->background;
        source.pageAspect = canvasMeta->pageAspect;
    }
    m_session.changeProject([&](Project& p) {
        p.sources.push_back(source);
        // push_back puts the new source last; a lesson with its own order is arranged again, so
        // the source need not stay at the end.
        if (p.sourceOrder)
            p.sources = orderedSources(p.sources, *p.sourceOrder);
    });
    if (m_session.journal()) {
        // Flushed at once, so that after a crash before the save is done the journal can still
        // bring the source back. The replay puts it in by id and does not double it if the save
        // went through.
        m_session.journal()->append(source);
        m_session.journal()->flush();
    }
    // Must come before the push, which sends whatever source is current at that moment.
    m_session.setCurrentSourceID(id);
    m_session.saveProject();
    if (pushToIPad)
        pushCurrentSourceToIPad();
    if (isVideo)
        loadVideoDuration(destination, id, target);
}

// --- the current source ---------------------------------------------------------------------

std::optional<MediaSource> SessionSources::currentSource() const
{
    if (!m_session.project() || !m_session.currentSourceID())
        return std::nullopt;
    for (const MediaSource& s : m_session.project()->sources)
        if (s.id == *m_session.currentSourceID())
            return s;
    return std::nullopt;
}

void SessionSources::recordSourceShow()
{
    if (!m_session.isRecording() || !m_session.project())
        return;
    const auto& timeline = m_session.project()->sourceTimeline;
    const std::optional<Uuid> last
        = timeline && !timeline->empty() ? timeline->back().sourceID : std::nullopt;
    if (timeline && last == m_session.currentSourceID())
        return;
    m_session.changeProject([&](Project& p) {
        if (!p.sourceTimeline)
            p.sourceTimeline.emplace();
        // With no current source and no timeline yet, the list is created but stays empty, since
        // both sides are none. Showing A, A and then B adds two entries, each stamped with the
        // elapsed time.
        if (last != m_session.currentSourceID())
            p.sourceTimeline->push_back(SourceShow { m_session.elapsed(), m_session.currentSourceID() });
    });
}

QFuture<std::optional<Bytes>> SessionSources::pushCurrentSourceToIPad()
{
    const auto source = currentSource();
    // These cases give a finished future without bytes, and no error is set.
    if (!m_session.bundle() || !source || source->kind == SourceKind::canvas)
        return QtFuture::makeReadyFuture(std::optional<Bytes>());
    SourcePictureRequest request;
    // A lesson naming a file outside its bundle gets no picture of it.
    request.file = resolveInside(m_session.bundle()->url(), source->path);
    request.kind = source->kind;
    if (source->kind == SourceKind::web) {
        const auto it = m_session.liveWebScroll().find(source->id);
        if (it != m_session.liveWebScroll().end())
            request.sample = it->second;
        request.pageHeight = source->pageHeight;
    }
    const Uuid id = source->id;
    // The answer is taken on a later turn of the event loop, never inside this call, so the
    // caller's own change of the current source right after asking always counts.
    auto answer = std::make_shared<QPromise<std::optional<Bytes>>>();
    answer->start();
    auto* watcher = new QFutureWatcher<std::variant<Bytes, SourceImageError>>(&m_session);
    // The handler runs on the session's thread, while makeSourceImage() works on a pool thread
    // with its own copy of the request.
    QObject::connect(watcher, &QFutureWatcherBase::finished, &m_session, [this, watcher, id, answer] {
        watcher->deleteLater();
        std::optional<Bytes> sent;
        const auto made = watcher->future().result();
        // Only the picture of the source still shown is of use; the rest goes unseen.
        if (m_session.currentSourceID() == id) {
            if (const auto* error = std::get_if<SourceImageError>(&made)) {
                m_session.setLastError("Could not send photo to iPad: " + describe(*error));
            } else {
                sent = std::get<Bytes>(made);
                // Without a link the picture is still made and returned, just not sent.
                if (m_link)
                    m_link->send(MessageType::sourceImage, SourceImagePayload { id, *sent });
            }
        }
        // A failed or outdated picture also ends here, with no bytes, so a waiting caller still
        // gets its answer.
        answer->addResult(std::move(sent));
        answer->finish();
    });
    // Set after connect(), so that a picture finished very quickly cannot signal before the
    // handler is listening.
    watcher->setFuture(QtConcurrent::run([request] { return makeSourceImage(request); }));
    return answer->future();
}

QFuture<void> SessionSources::loadVideoDuration(
    const fs::path& url, const Uuid& sourceID, const ProjectBundle& forBundle)
{
    QPointer<SessionController> self(&m_session);
    return QtConcurrent::run([url] {
        return probeMediaFile(url);
    }).then(&m_session, [self, sourceID, forBundle](const std::optional<MediaProbe>& probe) {
        if (!self)
            return;
        if (!probe || !probe->duration) {
            self->setLastError("Could not read video duration: The video could not be read.");
            return;
        }
        const double seconds = *probe->duration;
        // The lesson may have been switched while the probe ran, in which case the result is
        // dropped. A duration of 0 passes; NaN, infinity and negative values do not.
        if (!self->bundle() || self->bundle()->url() != forBundle.url() || !std::isfinite(seconds)
            || seconds < 0 || !self->project())
            return;
        const auto& sources = self->project()->sources;
        const auto it = std::find_if(
            sources.begin(), sources.end(), [&](const MediaSource& s) { return s.id == sourceID; });
        if (it == sources.end())
            return;
        // The const iterator cannot write, so its position is carried over to the writable list;
        // nothing may reorder the sources between the search and the change.
        const auto index = it - sources.begin();
        self->changeProject(
            [&](Project& p) { p.sources[static_cast<std::size_t>(index)].durationSeconds = seconds; });
        self->saveProject();
    });
}

// --- the session's own ends of it -----------------------------------------------------------

void SessionController::importPhotos(const QList<QUrl>& urls)
{
    std::vector<fs::path> files;
    // URLs that are not local files are skipped without an error.
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            files.emplace_back(url.toLocalFile().toStdString());
    importPhotos(files);
}

QString SessionController::currentSourceIDText() const
{
    return currentSourceID() ? QString::fromStdString(currentSourceID()->toString()) : QString();
}

void SessionController::setCurrentSourceIDText(const QString& id)
{
    if (id.isEmpty()) {
        setCurrentSourceID(std::nullopt);
        return;
    }
    // Text that is not a UUID changes nothing; it takes an empty text to clear the current source.
    if (const auto parsed = Uuid::parse(id.toStdString()))
        setCurrentSourceID(*parsed);
}

} // namespace glyphory
