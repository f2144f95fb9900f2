#pragma once
// The animated thumbnail of a lesson card, as a view-model: the quick look at once, then the
// cache's frames; three frames take turns (each shown 1.6 s, then 0.6 s to the next, so one
// change every 2.2 s), one frame stays still, and under Reduce Motion the first frame stays.
//
// Its identity is the bundle and the fingerprint of its "project.json", hashed off the main
// thread when it starts and again on refresh() (the card calls it when the library changes); a
// changed identity starts over from waiting. The queued render request (a Ticket of the cache)
// is cancelled when the view-model goes or starts over, so a card scrolled away before its turn
// renders nothing.
//
// ThumbnailGIFCache is the seam to the thumbnail cache and the clock: tests hand in a subclass.
// Main thread only; the cache's work runs on its own threads and answers through futures.

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// After Qt's headers: moc cannot read <compare> (pulled in by Date.h) on its own.
#include "core/support/Date.h"
#include "core/support/Uuid.h"
#include "render/thumbs/ThumbnailFrames.h"
#include "studio/screens/lessons/LessonThumbnailImages.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace glyphory {

class LessonThumbnailCache;

// A queued render request of the cache: cancel() takes it out by id.
struct ThumbnailTicket {
    Uuid id;
    QFuture<ThumbnailFrames> frames;
};

// Not final: tests override the cache and the timer.
class ThumbnailGIFCache : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the lessons model")

public:
    // `cache` none: LessonThumbnailCache::shared().
    explicit ThumbnailGIFCache(std::shared_ptr<LessonThumbnailImages> images,
        LessonThumbnailCache* cache = nullptr, QObject* parent = nullptr);

    // Each answers on the main thread's event loop, never inside the call.
    virtual QFuture<std::optional<std::string>> fingerprint(const std::filesystem::path& bundle);
    virtual QFuture<ThumbnailFrames> quick(const std::filesystem::path& bundle);
    virtual ThumbnailTicket load(const std::filesystem::path& bundle, const Uuid& lessonID, Date createdAt);
    virtual void cancel(const Uuid& requestID);
    // Runs `step` after `delay` unless `context` is gone.
    virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> step);

    LessonThumbnailImages& images() { return *m_images; }
    const std::shared_ptr<LessonThumbnailImages>& sharedImages() const { return m_images; }

private:
    std::shared_ptr<LessonThumbnailImages> m_images;
    LessonThumbnailCache* m_cache;
};

// Not final: QML derives from a registered type.
class ThumbnailGIF : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(ThumbnailGIFModel)
    Q_PROPERTY(glyphory::ThumbnailGIFCache* cache READ cache WRITE setCache NOTIFY inputChanged)
    Q_PROPERTY(QString bundlePath READ bundlePath WRITE setBundlePath NOTIFY inputChanged)
    Q_PROPERTY(QString lessonId READ lessonId WRITE setLessonId NOTIFY inputChanged)
    Q_PROPERTY(double createdAt READ createdAt WRITE setCreatedAt NOTIFY inputChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY inputChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString quickSource READ quickSource NOTIFY stateChanged)
    Q_PROPERTY(QStringList frameSources READ frameSources NOTIFY stateChanged)
    Q_PROPERTY(int index READ index NOTIFY indexChanged)

public:
    static constexpr std::chrono::milliseconds holdTime { 1600 };
    static constexpr std::chrono::milliseconds fadeTime { 600 };

    enum class State { waiting, quick, still, animated, motionless };
    Q_ENUM(State)

    explicit ThumbnailGIF(QObject* parent = nullptr);
    ~ThumbnailGIF() override;

    ThumbnailGIFCache* cache() const { return m_cache; }
    void setCache(ThumbnailGIFCache* cache);
    QString bundlePath() const { return m_bundlePath; }
    void setBundlePath(const QString& path);
    QString lessonId() const { return m_lessonID; }
    void setLessonId(const QString& id);
    double createdAt() const { return m_createdAt.secondsSinceReferenceDate; }
    void setCreatedAt(double seconds);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);

    State state() const;
    QString quickSource() const { return m_quickSource; }
    QStringList frameSources() const { return m_frameSources; }
    int index() const { return m_index; }

    // Hashes "project.json" again; starts over when the identity changed.
    Q_INVOKABLE void refresh();

    void classBegin() override { }
    void componentComplete() override;

Q_SIGNALS:
    void inputChanged();
    void stateChanged();
    void indexChanged();

private:
    void startOver();
    void setFrames(const std::vector<QImage>& frames);
    void setQuick(const QImage& image);
    void clearImages();
    void cancelTicket();
    void restartAnimation();
    void scheduleHold(quint64 generation);
    void setIndex(int index);

    QPointer<ThumbnailGIFCache> m_cache;
    QString m_bundlePath;
    QString m_lessonID;
    Date m_createdAt;
    bool m_reduceMotion = false;
    bool m_complete = false;

    std::optional<std::string> m_identity;
    std::optional<ThumbnailTicket> m_ticket;
    QString m_quickSource;
    QStringList m_frameSources;
    int m_index = 0;
    // Stale answers are dropped by generation: hashing, loading and the animation loop.
    quint64 m_hashGeneration = 0;
    quint64 m_loadGeneration = 0;
    quint64 m_animationGeneration = 0;
};

} // namespace glyphory
