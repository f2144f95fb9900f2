/*
 * Turns a stream of frame requests into decodes that run one after another. request() snaps the
 * time, drops repeats and leaves the job in m_pending; drain() hands it to the decoder and runs
 * again when the answer is in, until nothing is pending. m_busy is true for that whole chain, so
 * request() starts a new one only when it is idle.
 */
#include "studio/screens/preview/VideoPreviewFrames.h"

#include "studio/screens/preview/LiveGeometry.h"

#include "render/media/VideoFrameSource.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace glyphory::studio {

VideoPreviewDecoder::VideoPreviewDecoder()
    : m_reader(std::make_shared<Reader>())
{
    m_worker.setMaxThreadCount(1);
    m_worker.setExpiryTimeout(-1); // one thread for the decoder's whole life
}

VideoPreviewDecoder::~VideoPreviewDecoder()
{
    m_worker.waitForDone();
}

QFuture<std::optional<QImage>> VideoPreviewDecoder::frame(const std::filesystem::path& movie, double time)
{
    return QtConcurrent::run(&m_worker, [reader = m_reader, movie, time]() -> std::optional<QImage> {
        const std::lock_guard lock(reader->lock);
        // The movie is noted even when opening fails, so further requests for it answer none
        // without opening it again until another movie has been asked for.
        if (reader->movie != movie) {
            reader->movie = movie;
            reader->source = media::VideoFrameSource::open(movie, maxPixel);
        }
        if (!reader->source)
            return std::nullopt;
        return reader->source->frame(time);
    });
}

VideoPreviewFrames::VideoPreviewFrames(std::unique_ptr<VideoFrameDecoding> decoder, QObject* parent)
    : QObject(parent)
    , m_decoder(std::move(decoder))
{ }

VideoPreviewFrames::~VideoPreviewFrames() = default;

void VideoPreviewFrames::request(const std::filesystem::path& movie, double time)
{
    const Job job { movie, live::frameGridTime(time) };
    if (m_lastRequest == job)
        return;
    m_lastRequest = job;
    if (m_movie != movie) {
        m_movie = movie;
        Q_EMIT movieChanged();
        if (m_image) {
            m_image.reset();
            Q_EMIT imageChanged();
        }
    }
    // Overwrites a job still waiting: if 1.1 and 1.2 are requested while 1.0 decodes, only 1.2 is
    // decoded next.
    m_pending = job;
    if (!m_busy)
        drain();
}

void VideoPreviewFrames::drain()
{
    if (!m_pending) {
        m_busy = false;
        return;
    }
    m_busy = true;
    const Job job = *m_pending;
    m_pending.reset();
    auto* watcher = new QFutureWatcher<std::optional<QImage>>(this);
    // Connected before setFuture(), so the end of a future that is already finished isn't missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, job] {
        watcher->deleteLater();
        std::optional<QImage> frame;
        // result() is called only when there is one; a cancelled or empty future counts as a
        // failed decode.
        if (!watcher->isCanceled() && watcher->future().resultCount() > 0)
            frame = watcher->result();
        // A frame of a movie no longer wanted is dropped; a failed decode keeps the last frame.
        if (frame && !frame->isNull() && m_movie == job.movie) {
            m_image = std::move(frame);
            Q_EMIT imageChanged();
        }
        drain();
    });
    watcher->setFuture(m_decoder->frame(job.movie, job.time));
}

} // namespace glyphory::studio
