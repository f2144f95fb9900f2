#pragma once
// The Preview tab while a session records (or while the open lesson is not in the library):
// what the tablet shows now, redrawn from the session's live state. The model derives what the
// two panes draw (LiveSourcePaneItem, LiveNotePageItem) and runs three keyed tasks that fill its
// picture caches: the current source's picture (a photo, a video's poster or the visible window
// of a tiled web page), the frame pump of a video source (a frame request every 33 ms on the
// tablet's playback clock) and the notes background picture.
//
// Every path from the lesson or the tablet is resolved inside the lesson folder first; a path
// that fails gives no picture. Pictures are decoded off the main thread, photos at most 4096
// pixels on a side with their nominal size kept, so placement does not change.
//
// Main thread. The session is handed in (a SessionState: the real controller or a test's own);
// its clock times the live video. The wall clock and the video decoder are constructor arguments
// so tests can drive them.

#include "studio/screens/preview/KeyedTask.h"
#include "studio/screens/preview/LivePanes.h"
#include "studio/screens/preview/LiveSourcePictures.h"
#include "studio/screens/preview/VideoPreviewFrames.h"

#include "core/lesson/Project.h"
#include "render/ink/InkCompositor.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>

namespace glyphory {
class SessionState;
}

namespace glyphory::studio {

// Not final: QML derives from a registered type.
class LivePreviewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The session (SessionController) whose live state is shown.
    Q_PROPERTY(QObject* session READ sessionObject WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(bool notesOnly READ isNotesOnly NOTIFY changed)
    Q_PROPERTY(bool notesHidden READ notesHidden NOTIFY changed)
    Q_PROPERTY(bool hasCurrentSource READ hasCurrentSource NOTIFY changed)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY changed)

public:
    static constexpr int frameInterval = 33; // ms between frame requests and animation repaints
    static constexpr int posterPixels = LiveSourcePictures::posterPixels;
    static constexpr int photoPixels = LiveSourcePictures::photoPixels;

    struct Clocks {
        std::function<double()> wallClock; // seconds since 2001, moves the dashes
    };
    using Picture = LivePicture;

    explicit LivePreviewModel(QObject* parent = nullptr);
    LivePreviewModel(std::unique_ptr<VideoFrameDecoding> decoder, Clocks clocks, QObject* parent = nullptr);
    ~LivePreviewModel() override;

    QObject* sessionObject() const;
    void setSession(QObject* session);

    // --- derived from the session
    const MediaSource* currentSource() const;
    bool hasCurrentSource() const { return currentSource() != nullptr; }
    bool isCanvasSource() const;
    bool isNotesOnly() const;
    bool notesHidden() const;
    bool hasPicture() const { return currentSourceImage().has_value(); }
    std::optional<Picture> currentSourceImage() const;
    live::WebWindow liveWebWindow(const Uuid& source, double pageHeight) const;
    double liveVideoTime(const Uuid& source) const;
    live::StrokeList sourceStrokes(const Uuid& source) const;
    std::optional<Uuid> notePageID() const;
    live::StrokeList noteStrokes() const;
    std::optional<ViewportSample> sourceViewport(const std::optional<Uuid>& source) const;
    std::optional<ViewportSample> noteViewport() const;

    // Widths of the two panes in an area `width` wide; `hidden` runs 0…1 as the notes go.
    Q_INVOKABLE double sourcePaneWidth(double width, double hidden) const;
    Q_INVOKABLE double notesPaneWidth(double width, double hidden) const;

    // --- what the panes draw
    std::optional<live::SourcePaneScene> sourceScene(QSizeF pane) const;
    live::NotePageScene notePageScene() const;
    live::StrokeLayerContext inkContext(double pixelScale);
    live::LensShadow& lensShadow() { return m_lensShadow; }
    const live::StillInkCache& stillInk() const { return m_stillInk; }

    // --- the tasks
    bool framePumpRunning() const { return m_pump.isActive(); }
    // One tick of the frame pump: the frame at the live video time is asked for.
    void pumpFrame();
    VideoPreviewFrames& videoFrames() { return *m_videoFrames; }
    const std::map<Uuid, Picture>& imageCache() const { return m_pictures.cache(); }
    const std::optional<QImage>& notesBackgroundImage() const { return m_notesBackgroundImage; }

Q_SIGNALS:
    void sessionChanged();
    // Anything the panes draw changed.
    void changed();

private:
    struct BackgroundKey {
        std::optional<NotesBackground> background;
        std::optional<std::filesystem::path> bundle;
        bool operator==(const BackgroundKey&) const = default;
    };
    std::optional<std::filesystem::path> bundleFolder() const;
    std::optional<std::filesystem::path> sourceFile(const MediaSource& source) const;
    BackgroundKey notesBackgroundKey() const;
    std::string pictureKey() const;
    void refresh();
    void loadSourceImage();
    void startFramePump();

    QPointer<SessionState> m_session;
    QList<QMetaObject::Connection> m_connections;
    Clocks m_clocks;
    std::unique_ptr<VideoPreviewFrames> m_videoFrames;
    LiveSourcePictures m_pictures;
    std::optional<QImage> m_notesBackgroundImage;
    std::optional<std::filesystem::path> m_lastBundle;
    InkCompositor m_compositor;
    live::NoteInkDisplayCache m_noteInk;
    live::LensShadow m_lensShadow;
    live::StillInkCache m_stillInk;

    KeyedTask<std::string> m_pumpTask;
    KeyedTask<BackgroundKey> m_backgroundTask;
    QTimer m_pump;
    std::optional<std::pair<Uuid, std::filesystem::path>> m_pumping;
};

} // namespace glyphory::studio
