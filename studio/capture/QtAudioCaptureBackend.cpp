/*
 * Captures microphone sound on a dedicated thread and delivers it in fixed-size, time-stamped
 * buffers. open() picks the device and format, and start() needs both. start() and stop() run
 * their work on the capture thread through blocking calls, so the source and its stream are
 * touched there alone, and drain() runs there on readyRead and on a timer. Neither may be called
 * from the deliver callback during capture, because a blocking call from a thread to itself
 * deadlocks.
 */
#include "studio/capture/QtAudioCaptureBackend.h"

#include "core/support/Error.h"

#include <QAudioSource>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace glyphory {

namespace {
// About 85 ms of sound at 48000 Hz.
constexpr std::size_t kBufferFrames = 4096;

// Never returns an empty text, even for NoError: start() takes a non-empty text as the sign of
// failure.
QString errorText(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("the input could not be opened.");
    case QAudio::IOError:
        return QStringLiteral("the input could not be read.");
    case QAudio::UnderrunError:
        return QStringLiteral("the input delivered no sound.");
    case QAudio::FatalError:
        return QStringLiteral("the sound system failed.");
    case QAudio::NoError:
        break;
    }
    return QStringLiteral("the input stopped.");
}
} // namespace

QtAudioCaptureBackend::QtAudioCaptureBackend(const Clock& clock)
    : m_clock(clock)
{ }

QtAudioCaptureBackend::~QtAudioCaptureBackend()
{
    stop();
}

AudioInputFormat QtAudioCaptureBackend::open(const std::optional<std::string>& deviceId)
{
    // The default input stands unless a listed device has the wanted id, so an unknown id falls
    // back to it.
    m_device = QMediaDevices::defaultAudioInput();
    if (deviceId) {
        const QByteArray wanted = QByteArray::fromStdString(*deviceId);
        for (const QAudioDevice& device : QMediaDevices::audioInputs())
            if (device.id() == wanted) {
                m_device = device;
                break;
            }
    }
    if (m_device.isNull())
        return {};
    const QAudioFormat preferred = m_device.preferredFormat();
    m_format.setSampleRate(preferred.sampleRate());
    m_format.setChannelCount(preferred.channelCount());
    m_format.setSampleFormat(QAudioFormat::Float);
    return { static_cast<double>(m_format.sampleRate()), m_format.channelCount() };
}

void QtAudioCaptureBackend::start(Deliver deliver)
{
    // Joins any earlier capture thread first, so the callback and the pending samples can be
    // replaced without a lock.
    stop();
    m_deliver = std::move(deliver);
    m_pending.clear();
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("microphone"));
    m_thread->start(QThread::TimeCriticalPriority);
    m_context = new QObject;
    // Calls queued to this object run on the new thread. It has no parent, since an object with
    // one cannot be moved.
    m_context->moveToThread(m_thread.get());

    // The lambda may write to this local by reference because the blocking call returns only after
    // it has run.
    QString failure;
    QMetaObject::invokeMethod(
        m_context,
        [this, &failure] {
            m_source = new QAudioSource(m_device, m_format);
            // Two buffers' worth: the sound server hands sound over at about this size, so it
            // arrives (and the meter moves) with little delay.
            m_source->setBufferSize(static_cast<qsizetype>(m_format.bytesForFrames(2 * kBufferFrames)));
            m_io = m_source->start();
            if (!m_io || m_source->error() != QAudio::NoError) {
                failure = errorText(m_source->error());
                return;
            }
            QObject::connect(m_io, &QIODevice::readyRead, m_context, [this] { drain(); });
            // The source's readyRead may come in bursts; a steady look keeps buffers (and the
            // level) flowing evenly.
            auto* poll = new QTimer(m_context);
            poll->setTimerType(Qt::PreciseTimer);
            QObject::connect(poll, &QTimer::timeout, m_context, [this] { drain(); });
            poll->start(10);
        },
        Qt::BlockingQueuedConnection);

    if (!failure.isEmpty()) {
        // Deletes the source that failed to start and ends its thread before the error leaves.
        stop();
        throw Error(failure.toStdString());
    }
}

void QtAudioCaptureBackend::drain()
{
    // A source that stopped (its device went away) has no stream left to ask.
    if (!m_io || !m_source || m_source->state() == QAudio::StoppedState
        || m_source->error() != QAudio::NoError)
        return;
    const std::size_t channels = static_cast<std::size_t>(m_format.channelCount());
    const std::size_t bufferSamples = kBufferFrames * channels;
    for (;;) {
        const qsizetype available
            = m_io->bytesAvailable() > 0 ? m_io->bytesAvailable() : m_source->bytesAvailable();
        const std::size_t old = m_pending.size();
        // Asks for at least one full buffer even when both counts are zero, so the read itself
        // decides whether there is more.
        const std::size_t want
            = std::max<std::size_t>(bufferSamples, static_cast<std::size_t>(available) / sizeof(float));
        m_pending.resize(old + want);
        const qint64 got = m_io->read(reinterpret_cast<char*>(m_pending.data() + old),
            static_cast<qint64>(want) * qint64(sizeof(float)));
        // Cuts the vector back to what arrived: with 1000 samples pending and 8192 bytes read,
        // 3048 remain. A failed or empty read restores the old size and ends the loop.
        m_pending.resize(old + (got > 0 ? static_cast<std::size_t>(got) / sizeof(float) : 0));
        if (got <= 0)
            break;
    }
    std::size_t offset = 0;
    // Only whole buffers go out. In stereo a buffer is 8192 samples, so 10000 pending give one
    // buffer and leave 1808 for the next call.
    while (m_pending.size() - offset >= bufferSamples) {
        const double rate = m_format.sampleRate();
        const std::size_t queuedFrames = (m_pending.size() - offset) / channels
            + static_cast<std::size_t>(std::max<qsizetype>(m_source->bytesAvailable(), 0))
                / (channels * sizeof(float));
        // The more sound is queued, the older the first frame is. In mono at 48000 Hz, 6000 frames
        // pending here and 1200 in the source make 7200, so the buffer is dated 0.15 s ago.
        const double captureTime = m_clock.uptime() - static_cast<double>(queuedFrames) / rate;
        m_deliver(m_pending.data() + offset, kBufferFrames, captureTime);
        offset += bufferSamples;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(offset));
}

void QtAudioCaptureBackend::stop()
{
    if (!m_thread)
        return;
    if (m_context) {
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                // The callback can still be called from here while stop() waits. A remainder
                // shorter than a buffer is not delivered, and the next start() clears it.
                if (m_source) {
                    drain(); // what was captured before the stop is kept (when the source still runs)
                    m_source->stop();
                    delete m_source;
                }
                m_source = nullptr;
                m_io = nullptr;
                // Deleted by the thread as it finishes: this call is being delivered to it.
                m_context->deleteLater();
                m_context = nullptr;
            },
            Qt::BlockingQueuedConnection);
    }
    m_thread->quit();
    // The thread must have ended before its QThread is destroyed. The callback is dropped after
    // that, as the final drain still uses it.
    m_thread->wait();
    m_thread.reset();
    m_deliver = nullptr;
}

} // namespace glyphory
