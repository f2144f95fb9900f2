/*
 * Turns a session's live state into the scenes the panes draw. The connected session signals lead
 * to refresh, which restarts the picture load, the frame pump and the background load only where
 * their key has changed, then emits changed. The getters read the session anew on each call, and
 * sourceScene and notePageScene join their answers with the cached pictures. Pictures and video
 * frames that arrive later emit changed themselves, so the panes come back for a new scene. While
 * a video source is current, a timer keeps asking for the frame at the live video time.
 */
#include "studio/screens/preview/LivePreviewModel.h"

#include "studio/session/SessionState.h"

#include "core/lesson/SafePath.h"
#include "render/backgrounds/NotesBackgroundImages.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace glyphory::studio {

namespace {

constexpr double secondsFrom1970To2001 = 978307200;

double wallClockNow()
{
    // Moves Qt's count from 1970 to one from 2001: 978307201500 ms gives 978307201.5 s, less the
    // offset 1.5.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000 - secondsFrom1970To2001;
}

QString number(double v)
{
    // Seventeen significant digits tell any two doubles apart, so a scroll change, however small,
    // gives a new picture key.
    return QString::number(v, 'g', 17);
}

} // namespace

LivePreviewModel::LivePreviewModel(QObject* parent)
    : LivePreviewModel(std::make_unique<VideoPreviewDecoder>(), {}, parent)
{ }

LivePreviewModel::LivePreviewModel(
    std::unique_ptr<VideoFrameDecoding> decoder, Clocks clocks, QObject* parent)
    : QObject(parent)
    , m_clocks(std::move(clocks))
    , m_videoFrames(std::make_unique<VideoPreviewFrames>(std::move(decoder)))
    , m_pictures(
          this, [this] { return bundleFolder(); }, [this] { Q_EMIT changed(); })
{
    // inkContext calls the clock without testing it, and calling an empty std::function throws.
    if (!m_clocks.wallClock)
        m_clocks.wallClock = wallClockNow;
    m_pump.setInterval(frameInterval);
    connect(&m_pump, &QTimer::timeout, this, &LivePreviewModel::pumpFrame);
    connect(m_videoFrames.get(), &VideoPreviewFrames::imageChanged, this, &LivePreviewModel::changed);
}

LivePreviewModel::~LivePreviewModel() = default;

QObject* LivePreviewModel::sessionObject() const
{
    return m_session.data();
}

void LivePreviewModel::setSession(QObject* session)
{
    // A null or an object of another type casts to null and so clears the session.
    auto* state = qobject_cast<SessionState*>(session);
    if (state == m_session.data())
        return;
    for (const auto& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_session = state;
    if (state) {
        for (auto signal :
            { &SessionState::projectChanged, &SessionState::bundleChanged, &SessionState::strokesChanged,
                &SessionState::currentSourceIDChanged, &SessionState::liveMagnifierChanged,
                &SessionState::liveLayoutChanged, &SessionState::liveViewportChanged,
                &SessionState::liveNoteViewportChanged, &SessionState::liveVideoPlaybackChanged,
                &SessionState::liveWebScrollChanged, &SessionState::webSnapshotVersionsChanged })
            m_connections.append(connect(state, signal, this, &LivePreviewModel::refresh));
        // QPointers already read null when destroyed is emitted, so this refresh sees no session:
        // the pump stops and the panes are told to redraw.
        m_connections.append(connect(state, &QObject::destroyed, this, &LivePreviewModel::refresh));
    }
    Q_EMIT sessionChanged();
    refresh();
}

// --- derived values ----------------------------------------------------------------------------

std::optional<std::filesystem::path> LivePreviewModel::bundleFolder() const
{
    if (!m_session || !m_session->bundle())
        return std::nullopt;
    return m_session->bundle()->url();
}

std::optional<std::filesystem::path> LivePreviewModel::sourceFile(const MediaSource& source) const
{
    const auto folder = bundleFolder();
    if (!folder)
        return std::nullopt;
    return resolveInside(*folder, source.path);
}

// The result points into the session's own project. Use it at once and do not keep it across a
// project change; startFramePump copies what it needs for that reason.
const MediaSource* LivePreviewModel::currentSource() const
{
    if (!m_session || !m_session->project() || !m_session->currentSourceID())
        return nullptr;
    const auto& sources = m_session->project()->sources;
    const auto it = std::find_if(sources.begin(), sources.end(),
        [&](const MediaSource& s) { return s.id == *m_session->currentSourceID(); });
    return it == sources.end() ? nullptr : &*it;
}

bool LivePreviewModel::isCanvasSource() const
{
    const MediaSource* source = currentSource();
    return source && source->kind == SourceKind::canvas;
}

bool LivePreviewModel::isNotesOnly() const
{
    // An unset notesOnly counts as false, and a canvas source makes the preview notes-only
    // whatever the project says.
    return (m_session && m_session->project() && m_session->project()->notesOnly.value_or(false))
        || isCanvasSource();
}

bool LivePreviewModel::notesHidden() const
{
    return !isNotesOnly() && m_session && m_session->liveLayout()
        && m_session->liveLayout()->notesHidden.value_or(false);
}

std::optional<LivePreviewModel::Picture> LivePreviewModel::currentSourceImage() const
{
    const MediaSource* source = currentSource();
    if (!source)
        return std::nullopt;
    if (source->kind == SourceKind::video) {
        const auto file = sourceFile(*source);
        const auto& frame = m_videoFrames->image();
        // A frame counts only if it was decoded from this very file, so the previous video's last
        // frame does not appear under a new source. Until a match exists, the cached picture below
        // is used.
        if (file && frame && m_videoFrames->movie() == *file)
            return Picture { *frame, frame->size() };
    }
    const auto it = m_pictures.cache().find(source->id);
    if (it == m_pictures.cache().end())
        return std::nullopt;
    return it->second;
}

live::WebWindow LivePreviewModel::liveWebWindow(const Uuid& source, double pageHeight) const
{
    std::optional<WebScrollSample> sample;
    if (m_session)
        if (const auto it = m_session->liveWebScroll().find(source); it != m_session->liveWebScroll().end())
            sample = it->second;
    return live::liveWebWindow(sample, pageHeight);
}

double LivePreviewModel::liveVideoTime(const Uuid& source) const
{
    if (!m_session)
        return 0;
    // The sample, its arrival time and the duration may each be missing; they are passed on as
    // empty optionals for live::liveVideoTime to settle.
    std::optional<VideoPlaybackSample> sample;
    std::optional<double> receivedAt, duration;
    if (const auto it = m_session->liveVideoPlayback().find(source);
        it != m_session->liveVideoPlayback().end())
        sample = it->second;
    if (const auto it = m_session->liveVideoPlaybackReceivedAt().find(source);
        it != m_session->liveVideoPlaybackReceivedAt().end())
        receivedAt = it->second;
    if (const auto& project = m_session->project()) {
        const auto it = std::find_if(project->sources.begin(), project->sources.end(),
            [&](const MediaSource& s) { return s.id == source; });
        if (it != project->sources.end())
            duration = it->durationSeconds;
    }
    // The samples were stamped on arrival by the session's clock: the time since is its too.
    return live::liveVideoTime(sample, receivedAt, m_session->clock().uptime(), duration);
}

live::StrokeList LivePreviewModel::sourceStrokes(const Uuid& source) const
{
    live::StrokeList out;
    if (!m_session)
        return out;
    // Strokes with tRemoved set stay in the session's list, so they are left out here. The list
    // order is kept, and with it the drawing order.
    for (const auto& s : m_session->strokes())
        if (std::holds_alternative<PhotoPane>(s->pane) && s->sourceID == source && !s->tRemoved)
            out.push_back(s);
    return out;
}

std::optional<Uuid> LivePreviewModel::notePageID() const
{
    if (!m_session)
        return std::nullopt;
    // The page named by the live note viewport wins. Without one, the walk from the end finds the
    // last stroke made on a note pane. A stroke with tRemoved set still counts there, so erasing
    // does not switch the page.
    if (const auto& v = m_session->liveNoteViewport(); v && v->sourceID)
        return v->sourceID;
    const auto& strokes = m_session->strokes();
    for (auto it = strokes.rbegin(); it != strokes.rend(); ++it)
        if (const auto* note = std::get_if<NotePane>(&(*it)->pane))
            return note->pageID;
    return std::nullopt;
}

live::StrokeList LivePreviewModel::noteStrokes() const
{
    live::StrokeList out;
    const auto page = notePageID();
    if (!page)
        return out;
    // m_session needs no test here, because notePageID gives a page only when there is a session.
    for (const auto& s : m_session->strokes()) {
        const auto* note = std::get_if<NotePane>(&s->pane);
        if (note && note->pageID == *page && !s->tRemoved)
            out.push_back(s);
    }
    return out;
}

std::optional<ViewportSample> LivePreviewModel::sourceViewport(const std::optional<Uuid>& source) const
{
    if (!source || !m_session || !m_session->liveViewport())
        return std::nullopt;
    const auto& v = *m_session->liveViewport();
    // A viewport that names another source is dropped, so its zoom is not applied to this one.
    return v.sourceID == source ? std::optional(v) : std::nullopt;
}

std::optional<ViewportSample> LivePreviewModel::noteViewport() const
{
    if (!m_session || !m_session->liveNoteViewport())
        return std::nullopt;
    const auto& v = *m_session->liveNoteViewport();
    // A viewport without a sourceID gives none, even where notePageID finds a page through the
    // strokes.
    return v.sourceID && v.sourceID == notePageID() ? std::optional(v) : std::nullopt;
}

double LivePreviewModel::sourcePaneWidth(double width, double hidden) const
{
    return live::paneWidths(width, isNotesOnly(), hidden).source;
}

double LivePreviewModel::notesPaneWidth(double width, double hidden) const
{
    return live::paneWidths(width, isNotesOnly(), hidden).notes;
}

// --- what the panes draw -----------------------------------------------------------------------

std::optional<live::SourcePaneScene> LivePreviewModel::sourceScene(QSizeF pane) const
{
    const MediaSource* source = currentSource();
    if (!source)
        return std::nullopt;
    const auto picture = currentSourceImage();
    if (!picture)
        return std::nullopt;
    live::SourcePaneScene scene;
    scene.picture = picture->image;
    scene.strokes = sourceStrokes(source->id);
    // currentSource returned a source, which proves that m_session is set.
    scene.magnifier = m_session->liveMagnifier();
    const bool reduced = notesHidden();
    if (source->kind == SourceKind::web) {
        // The page size recorded with the source is preferred, but only when both sides are
        // positive; otherwise the picture's nominal size stands in. The scroll window is then
        // worked out against that same height.
        QSizeF page = picture->points;
        if (source->pageWidth && source->pageHeight && *source->pageWidth > 0 && *source->pageHeight > 0)
            page = QSizeF(*source->pageWidth, *source->pageHeight);
        const auto placed = live::webPlacement(page, liveWebWindow(source->id, page.height()), pane, reduced);
        scene.source = placed.source;
        // With webPage set, drawingRect is the whole page, so strokes lie in page coordinates
        // while source marks just the visible window. No viewport is set in this branch: the
        // scroll position does the placing.
        scene.webPage = placed.page;
        scene.clip = true;
        scene.tiled = m_pictures.isTiled(source->id);
    } else {
        scene.source = live::sourceRect(picture->points, pane, reduced);
        scene.viewport = sourceViewport(source->id);
    }
    return scene;
}

live::NotePageScene LivePreviewModel::notePageScene() const
{
    live::NotePageScene scene;
    const MediaSource* source = currentSource();
    const bool canvas = isCanvasSource();
    std::optional<double> aspect;
    // isCanvasSource was true, so source is not null; the same holds for the canvas branch further
    // down.
    if (canvas)
        aspect = source->pageAspect;
    else if (m_session && m_session->project())
        aspect = m_session->project()->notePageAspect;
    scene.aspect = aspect.value_or(0.75);
    const BackgroundKey key = notesBackgroundKey();
    scene.background = key.background;
    scene.bundle = key.bundle;
    scene.backgroundImage = m_notesBackgroundImage;
    // On a canvas source the note page shows the strokes made on the source pane, with that pane's
    // viewport. Otherwise both come from the note pane. Mixing the two would zoom one pane's
    // strokes by the other's viewport.
    if (canvas) {
        scene.strokes = sourceStrokes(source->id);
        scene.viewport = sourceViewport(source->id);
    } else {
        scene.strokes = noteStrokes();
        scene.viewport = noteViewport();
    }
    return scene;
}

live::StrokeLayerContext LivePreviewModel::inkContext(double pixelScale)
{
    live::StrokeLayerContext context;
    // The context points at caches owned by this model, so it must not outlive the model. Sharing
    // them lets the ink work kept from one paint serve the next, in both panes.
    context.compositor = &m_compositor;
    context.noteInk = &m_noteInk;
    context.stillInk = &m_stillInk;
    if (m_session) {
        const auto& project = m_session->project();
        context.transparentNotes = project && project->notesBackground
            && std::holds_alternative<NotesTransparent>(*project->notesBackground);
        // Without a session, elapsed and transparentNotes keep the context's defaults.
        context.elapsed = m_session->elapsed();
    }
    context.wallClock = m_clocks.wallClock();
    context.pixelScale = pixelScale;
    return context;
}

// --- the tasks ---------------------------------------------------------------------------------

LivePreviewModel::BackgroundKey LivePreviewModel::notesBackgroundKey() const
{
    // The key doubles as the input of the load: refresh compares it with the last one and hands a
    // copy to the work. A canvas source brings its own background in place of the project's.
    BackgroundKey key;
    if (isCanvasSource())
        key.background = currentSource()->background;
    else if (m_session && m_session->project())
        key.background = m_session->project()->notesBackground;
    key.bundle = bundleFolder();
    return key;
}

// Joins what the picture depends on, so a change in any part starts a new load. A source at
// snapshot version 3, scrolled to 120 in a window 800 high, gives "id:3:120:800@folder". A source
// without a version counts as 0, and one without a scroll sample leaves those two parts out.
std::string LivePreviewModel::pictureKey() const
{
    const MediaSource* source = currentSource();
    if (!source)
        return "none";
    QString key = QString::fromStdString(source->id.toString());
    const auto& versions = m_session->webSnapshotVersions();
    const auto version = versions.find(source->id);
    key += QLatin1Char(':') + QString::number(version == versions.end() ? 0 : version->second);
    const auto scroll = m_session->liveWebScroll().find(source->id);
    if (scroll != m_session->liveWebScroll().end())
        key += QLatin1Char(':') + number(scroll->second.scrollY) + QLatin1Char(':')
            + number(scroll->second.viewportHeight);
    if (const auto folder = bundleFolder())
        key += QLatin1Char('@') + QString::fromStdString(folder->string());
    return key.toStdString();
}

void LivePreviewModel::refresh()
{
    const auto bundle = bundleFolder();
    // Done before the load below, so that clearing cannot throw away the new lesson's picture. The
    // folder is part of the picture key too, so a current source is loaded again after a change of
    // lesson.
    if (bundle != m_lastBundle) {
        // Pictures belong to their lesson.
        m_lastBundle = bundle;
        m_pictures.clear();
    }
    if (m_pictures.restart(pictureKey()))
        loadSourceImage();
    const MediaSource* source = currentSource();
    // Holds just the source and the folder. Playback samples also lead to refresh, but they leave
    // this key alone, so the pump runs on and reads the new time at its next tick.
    const std::string pumpKey
        = source ? source->id.toString() + "@" + (bundle ? bundle->string() : "") : "none";
    if (m_pumpTask.restart(pumpKey))
        startFramePump();
    if (m_backgroundTask.restart(notesBackgroundKey())) {
        const BackgroundKey key = *m_backgroundTask.key();
        if (!key.background) {
            // No load is needed, so the old picture goes at once; the changed signal at the end of
            // refresh covers it.
            m_notesBackgroundImage.reset();
        } else {
            // The work captures the key by value and reads nothing from the model, which may move
            // on to another background meanwhile.
            m_backgroundTask.run<std::optional<QImage>>(
                this, [key] { return NotesBackgroundImages::image(*key.background, key.bundle); },
                [this](std::optional<QImage> image) {
                    m_notesBackgroundImage = std::move(image);
                    // The result can arrive long after refresh has emitted its own signal, so the
                    // panes have to be told again.
                    Q_EMIT changed();
                });
        }
    }
    Q_EMIT changed();
}

void LivePreviewModel::loadSourceImage()
{
    const MediaSource* source = currentSource();
    const auto bundle = bundleFolder();
    if (!source || !bundle)
        return;
    const auto& versions = m_session->webSnapshotVersions();
    const auto version = versions.find(source->id);
    // A missing snapshot version is passed as none, not as the 0 used in the key, and an unset
    // page height as 0.
    m_pictures.load(*source, sourceFile(*source), *bundle,
        version == versions.end() ? std::nullopt : std::optional<int>(version->second),
        liveWebWindow(source->id, source->pageHeight.value_or(0)));
}

void LivePreviewModel::startFramePump()
{
    // Stopped and emptied first, so each early return below leaves the pump off: no source, a
    // source that is not a video, or a path that does not resolve inside the lesson.
    m_pump.stop();
    m_pumping.reset();
    const MediaSource* source = currentSource();
    if (!source || source->kind != SourceKind::video)
        return;
    const auto file = sourceFile(*source);
    if (!file)
        return;
    // Copies the id and the path, so later ticks do not depend on a pointer into the project.
    m_pumping = { source->id, *file };
    m_pump.start();
    // Asks for the first frame now instead of one interval later.
    pumpFrame();
}

void LivePreviewModel::pumpFrame()
{
    // Public, so it can be called with no video running; it then does nothing. The time is worked
    // out anew at each tick, so pauses and seeks in the session's samples are followed without a
    // restart.
    if (m_pumping)
        m_videoFrames->request(m_pumping->second, liveVideoTime(m_pumping->first));
}

} // namespace glyphory::studio
