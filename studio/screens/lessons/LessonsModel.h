#pragma once
// The Lessons tab: the library's lessons as cards (display title, summary, badge, whether it can
// be exported, why it may not go to the Trash now, whether it has camera video, the library's
// still), the error line, and the tab's operations: open, reveal, rename, move to the Trash, and
// what happens each time the tab is shown (players paused, then a rescan).
//
// Rows follow the library in place: a rescan inserts, removes, moves and updates rows, so a card
// whose lesson stays keeps its state (its thumbnail animation, its webcam answer).
//
// Main thread. Collaborators are passed in and must outlive the model; the session is reached
// through LessonsSession so tests can hand in their own.

#include "core/library/MacLessonLibrary.h"
#include "studio/screens/lessons/LessonThumbnailImages.h"
#include "studio/screens/lessons/ThumbnailGIF.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

class ExportActivityCenter;
class FileRevealer;

// What the tab asks of the live session.
struct LessonsSession {
    std::function<SessionView()> view; // its open bundle and whether it records
    std::function<void(const std::filesystem::path&)> open; // opens a bundle (may refuse)
    std::function<std::optional<std::string>()> lastError;
    // Gives the open lesson's in-memory project a title the library has just written, so the
    // session's next save keeps it. Throws a user sentence.
    std::function<QCoro::Task<void>(std::optional<std::string>, std::filesystem::path)> retitleOpenLesson;
};

class LessonsModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application over the library")
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    Q_PROPERTY(bool savingTitle READ savingTitle NOTIFY savingTitleChanged)
    Q_PROPERTY(int blocksRevision READ blocksRevision NOTIFY blocksChanged)
    Q_PROPERTY(glyphory::ThumbnailGIFCache* thumbnails READ thumbnails CONSTANT)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        PathRole,
        TitleRole, // the display title
        SummaryRole, // "1:23 · 3 photos"
        BadgeRole, // LessonBadge as int: 0 none, 1 incomplete, 2 exported
        ExportableRole,
        TrashReasonRole, // empty when it may go
        WebcamRole, // 1 has camera video, 0 none, -1 not known
        FallbackRole, // the library's still, an image URL, or empty
        CreatedAtRole, // seconds since 2001-01-01
    };

    struct Collaborators {
        MacLessonLibrary& library;
        ExportActivityCenter& activity;
        FileRevealer& revealer;
        LessonsSession session;
        std::function<void()> pausePlayback; // every lesson player (the playback registry)
        std::function<void()> showPreview; // the app's tab to Preview
        std::shared_ptr<ThumbnailGIFCache> thumbnails; // the cards' cache seam (made when none)
    };

    explicit LessonsModel(Collaborators collaborators, QObject* parent = nullptr);
    ~LessonsModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The tab's own failure (a refused move to the Trash, a lesson that did not open), else the
    // library's.
    QString errorText() const;
    bool empty() const { return m_rows.empty(); }
    bool savingTitle() const { return m_savingTitle; }
    int blocksRevision() const { return m_blocksRevision; }
    ThumbnailGIFCache* thumbnails() const { return m_c.thumbnails.get(); }
    std::shared_ptr<LessonThumbnailImages> images() const { return m_images; }

    // The tab came into view: lesson players pause, then the library rescans.
    Q_INVOKABLE void shown();
    // The session opens the lesson; the Preview tab follows only when it is the session's now.
    Q_INVOKABLE void open(const QString& id);
    Q_INVOKABLE void reveal(const QString& id);
    // The display title, the rename field's first text.
    Q_INVOKABLE QString displayTitle(const QString& id) const;
    Q_INVOKABLE QString trashBlockReason(const QString& id) const;
    // Saves once: nothing while a title is being saved.
    Q_INVOKABLE void commitRename(const QString& id, const QString& text);
    Q_INVOKABLE void moveToTrash(const QString& id);
    // A card came into view: the library's still, then whether it has camera video.
    Q_INVOKABLE void cardShown(const QString& id);
    // The activity centre's progress object of the lesson (for its export pill).
    Q_INVOKABLE QObject* progress(const QString& id) const;
    // The session's recording state or open lesson changed: the Trash entries are judged again.
    void sessionChanged();

Q_SIGNALS:
    void errorTextChanged();
    void emptyChanged();
    void savingTitleChanged();
    void blocksChanged();
    // The library's listing changed (a rescan, a rename, a move to the Trash).
    void libraryChanged();

private:
    QCoro::Task<void> renameTask(MacLesson lesson, std::string text);
    QCoro::Task<void> trashTask(MacLesson lesson);
    QCoro::Task<void> cardTask(MacLesson lesson);
    void follow();
    void followThumbnails();
    void blocksMayHaveChanged();
    const MacLesson* find(const QString& id) const;
    int rowOf(const std::filesystem::path& url) const;
    void changedRow(const std::filesystem::path& url, int role);
    void setOwnError(std::optional<std::string> text);
    void setOpenError(std::optional<std::string> text);

    Collaborators m_c;
    std::shared_ptr<LessonThumbnailImages> m_images;
    std::vector<MacLesson> m_rows;
    std::map<std::filesystem::path, bool> m_webcam;
    struct Still {
        qint64 imageKey = 0;
        QString url;
    };
    std::map<std::filesystem::path, Still> m_stills;
    std::optional<std::string> m_ownError; // a failed move to the Trash
    std::optional<std::string> m_openError; // the session's word on a lesson it did not open
    bool m_savingTitle = false;
    int m_blocksRevision = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace glyphory
