/*
 * Drives a lesson card's thumbnail from its inputs to a running animation. refresh() hashes the
 * bundle, and a new identity leads to startOver(), which fetches the quick look, then requests the
 * frames, then hands them to setFrames() and the animation loop. Each of these steps is
 * asynchronous, so it carries the counter value it began with and gives up when the counter has
 * moved on. Images live in the store shared through the cache object; this object holds only their
 * URLs and must drop each one it put there.
 */
#include "studio/screens/lessons/ThumbnailGIF.h"

#include "render/thumbs/LessonThumbnailCache.h"

#include <QTimer>

#include <QtConcurrent>
#include <utility>

namespace glyphory {

namespace fs = std::filesystem;

ThumbnailGIFCache::ThumbnailGIFCache(
    std::shared_ptr<LessonThumbnailImages> images, LessonThumbnailCache* cache, QObject* parent)
    : QObject(parent)
    , m_images(std::move(images))
    , m_cache(cache)
{ }

QFuture<std::optional<std::string>> ThumbnailGIFCache::fingerprint(const fs::path& bundle)
{
    // Hashing reads the whole "project.json": never on the main thread.
    return QtConcurrent::run([bundle] { return LessonThumbnailCache::fingerprint(bundle); });
}

QFuture<ThumbnailFrames> ThumbnailGIFCache::quick(const fs::path& bundle)
{
    return QtConcurrent::run([bundle] { return LessonThumbnailCache::frames(bundle); });
}

ThumbnailTicket ThumbnailGIFCache::load(const fs::path& bundle, const Uuid& lessonID, Date createdAt)
{
    // load() and cancel() choose the cache by the same test, so an id is cancelled in the cache
    // that issued it.
    auto ticket = (m_cache ? *m_cache : LessonThumbnailCache::shared()).load(bundle, lessonID, createdAt);
    return { ticket.id, ticket.frames };
}

void ThumbnailGIFCache::cancel(const Uuid& requestID)
{
    (m_cache ? *m_cache : LessonThumbnailCache::shared()).cancel(requestID);
}

void ThumbnailGIFCache::after(std::chrono::milliseconds delay, QObject* context, std::function<void()> step)
{
    // The context makes Qt discard the step when that object is destroyed, so a step may capture
    // it by plain pointer.
    QTimer::singleShot(delay, context, std::move(step));
}

ThumbnailGIF::ThumbnailGIF(QObject* parent)
    : QObject(parent)
{ }

ThumbnailGIF::~ThumbnailGIF()
{
    cancelTicket();
    clearImages();
}

void ThumbnailGIF::setCache(ThumbnailGIFCache* cache)
{
    if (cache == m_cache)
        return;
    // Whatever the old cache still answers is stale (a card being torn down unsets it first).
    ++m_hashGeneration;
    // The ticket and the images belong to the old cache, so both are given up before the pointer
    // changes. Clearing the identity lets the same bundle load again through the new cache.
    cancelTicket();
    clearImages();
    m_cache = cache;
    m_identity.reset();
    Q_EMIT inputChanged();
    refresh();
}

void ThumbnailGIF::setBundlePath(const QString& path)
{
    if (path == m_bundlePath)
        return;
    m_bundlePath = path;
    Q_EMIT inputChanged();
    refresh();
}

void ThumbnailGIF::setLessonId(const QString& id)
{
    if (id == m_lessonID)
        return;
    // The id and the creation date are read only when startOver() requests the frames. Changing
    // either one does not start a load by itself.
    m_lessonID = id;
    Q_EMIT inputChanged();
}

void ThumbnailGIF::setCreatedAt(double seconds)
{
    if (seconds == m_createdAt.secondsSinceReferenceDate)
        return;
    m_createdAt = Date { seconds };
    Q_EMIT inputChanged();
}

void ThumbnailGIF::setReduceMotion(bool on)
{
    if (on == m_reduceMotion)
        return;
    m_reduceMotion = on;
    Q_EMIT inputChanged();
    // With three frames the state depends on this flag. Restarting the animation also ends a
    // running loop when motion is turned off and puts the first frame back.
    Q_EMIT stateChanged();
    restartAnimation();
}

ThumbnailGIF::State ThumbnailGIF::state() const
{
    // Frames win over the quick look, whose URL stays set after they arrive. One or two frames
    // count as still, since only a set of three is animated.
    if (m_frameSources.size() == 3)
        return m_reduceMotion ? State::motionless : State::animated;
    if (!m_frameSources.isEmpty())
        return State::still;
    return m_quickSource.isEmpty() ? State::waiting : State::quick;
}

void ThumbnailGIF::componentComplete()
{
    // Setters called while QML builds the object reach refresh() too early and return there; this
    // call does the first hashing with all the initial properties in place.
    m_complete = true;
    refresh();
}

void ThumbnailGIF::refresh()
{
    if (!m_complete || !m_cache || m_bundlePath.isEmpty())
        return;
    const quint64 generation = ++m_hashGeneration;
    const fs::path bundle = m_bundlePath.toStdString();
    m_cache->fingerprint(bundle).then(this, [this, generation](const std::optional<std::string>& print) {
        if (generation != m_hashGeneration || !m_cache)
            return;
        // A bundle without a fingerprint still gets an identity, ending in "#unreadable", so it is
        // loaded once and not again on each refresh.
        std::string identity = m_bundlePath.toStdString() + "#" + print.value_or("unreadable");
        // An unset identity equals no string, so the first answer always starts over. An equal one
        // leaves the images and the running animation untouched.
        if (identity == m_identity)
            return;
        m_identity = std::move(identity);
        startOver();
    });
}

void ThumbnailGIF::startOver()
{
    cancelTicket();
    clearImages();
    // Ends the old loop, whose pending timer would otherwise move the index on after the reset to
    // 0.
    ++m_animationGeneration;
    setIndex(0);
    Q_EMIT stateChanged();
    // Taken after cancelTicket(), which raises this counter too; a number taken earlier would make
    // this load stale at once.
    const quint64 generation = ++m_loadGeneration;
    const fs::path bundle = m_bundlePath.toStdString();
    m_cache->quick(bundle).then(this, [this, generation, bundle](const ThumbnailFrames& look) {
        if (generation != m_loadGeneration || !m_cache)
            return;
        // An empty quick look gives a null image and so no URL, and the state stays at waiting
        // until frames come.
        setQuick(look.values.empty() ? QImage() : look.values.front());
        // An id that does not parse becomes a default Uuid, and the frames are requested all the
        // same.
        const auto id = Uuid::parse(m_lessonID.toStdString()).value_or(Uuid {});
        m_ticket = m_cache->load(bundle, id, m_createdAt);
        m_ticket->frames.then(this, [this, generation](const ThumbnailFrames& frames) {
            if (generation != m_loadGeneration)
                return;
            // The request has been answered, so there is nothing left for a later cancelTicket()
            // to withdraw.
            m_ticket.reset();
            setFrames(frames.values);
        });
    });
}

void ThumbnailGIF::setQuick(const QImage& image)
{
    if (m_cache)
        m_cache->images().drop(m_quickSource);
    m_quickSource = image.isNull() || !m_cache ? QString() : m_cache->images().put(image);
    Q_EMIT stateChanged();
}

void ThumbnailGIF::setFrames(const std::vector<QImage>& frames)
{
    if (!m_cache)
        return;
    for (const auto& url : std::as_const(m_frameSources))
        m_cache->images().drop(url);
    m_frameSources.clear();
    for (const QImage& frame : frames) {
        // Null frames are left out, so three frames with one null give two URLs and a still
        // picture.
        if (!frame.isNull())
            m_frameSources.append(m_cache->images().put(frame));
    }
    Q_EMIT stateChanged();
    restartAnimation();
}

void ThumbnailGIF::clearImages()
{
    if (m_cache) {
        m_cache->images().drop(m_quickSource);
        for (const auto& url : std::as_const(m_frameSources))
            m_cache->images().drop(url);
    }
    m_quickSource.clear();
    m_frameSources.clear();
}

void ThumbnailGIF::cancelTicket()
{
    // The cancelled answer may come inside cancel(): it is stale from here on.
    ++m_loadGeneration;
    // The ticket is taken out of the member first, so code that runs inside cancel() finds none. A
    // request that has already finished is not cancelled.
    auto ticket = std::exchange(m_ticket, std::nullopt);
    if (ticket && m_cache && !ticket->frames.isFinished())
        m_cache->cancel(ticket->id);
}

void ThumbnailGIF::restartAnimation()
{
    // Raised even when no new loop follows, because this is what stops the previous one.
    const quint64 generation = ++m_animationGeneration;
    setIndex(0);
    if (m_frameSources.size() != 3 || m_reduceMotion || !m_cache)
        return;
    scheduleHold(generation);
}

void ThumbnailGIF::scheduleHold(quint64 generation)
{
    // Each frame is held, then faded into the next (the view animates the change of index).
    m_cache->after(holdTime, this, [this, generation] {
        if (generation != m_animationGeneration || !m_cache)
            return;
        // Counted from the start of the loop, the index turns to 1 at 1600 ms, to 2 at 3800 ms and
        // back to 0 at 6000 ms. The loop goes on only by scheduling itself again, so a stale
        // generation ends it at the next timer.
        setIndex((m_index + 1) % 3);
        m_cache->after(fadeTime, this, [this, generation] {
            if (generation == m_animationGeneration && m_cache)
                scheduleHold(generation);
        });
    });
}

void ThumbnailGIF::setIndex(int index)
{
    if (index == m_index)
        return;
    m_index = index;
    Q_EMIT indexChanged();
}

} // namespace glyphory
