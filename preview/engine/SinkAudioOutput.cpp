/*
 * Plays the mixer through a QAudioSink that pulls its data on a dedicated thread, with a virtual
 * output as the fallback. The sink asks MixerPull for bytes, and each such read renders that many
 * frames and so moves the mixer's clock. The sink and its source are created and destroyed on that
 * thread, through blocking calls posted to a context object living there.
 */
#include "preview/engine/SinkAudioOutput.h"

#include "preview/engine/PreviewClock.h"
#include "preview/engine/VirtualAudioOutput.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <limits>

namespace glyphory::preview {

namespace {

constexpr qint64 kBytesPerFrame = qint64(sizeof(float)) * kMixerChannels;

// Hands the sink whatever it asks for, straight from the mixer.
class MixerPull final : public QIODevice {
public:
    explicit MixerPull(PlaybackMixer& mixer)
        : m_mixer(mixer)
    { }
    bool isSequential() const override { return true; }
    // A constant large amount, so the sink does not take the source for exhausted.
    qint64 bytesAvailable() const override { return std::numeric_limits<int>::max(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Whole frames only: at 8 bytes a frame, a request for 1001 bytes renders 125 frames and
        // returns 1000.
        const qint64 frames = maxSize / kBytesPerFrame;
        m_mixer.render(reinterpret_cast<float*>(data), frames);
        return frames * kBytesPerFrame;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    PlaybackMixer& m_mixer;
};

QAudioFormat mixerFormat()
{
    QAudioFormat format;
    format.setSampleRate(kMixerRate);
    format.setChannelCount(kMixerChannels);
    format.setSampleFormat(QAudioFormat::Float);
    return format;
}

} // namespace

SinkAudioOutput::SinkAudioOutput(PlaybackMixer& mixer, QAudioDevice device)
    : m_mixer(mixer)
    , m_device(device.isNull() ? QMediaDevices::defaultAudioOutput() : std::move(device))
{
    m_thread.setObjectName(QStringLiteral("preview-audio"));
}

SinkAudioOutput::~SinkAudioOutput()
{
    stop();
}

bool SinkAudioOutput::start()
{
    if (m_context)
        return true;
    if (m_device.isNull())
        return false;
    m_thread.start(QThread::TimeCriticalPriority);
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    bool started = false;
    // Blocks until the lambda has run, which keeps the captured local `started` valid and
    // m_latency set before it is read below. Calling start or stop from m_thread itself would
    // deadlock.
    QMetaObject::invokeMethod(
        m_context,
        [this, &started] {
            m_sink = new QAudioSink(m_device, mixerFormat());
            // The backend's own buffer size: with a smaller one the sound server may wait for a
            // pre-buffer that the sink's periodic pull never fills, and nothing plays.
            m_pull = new MixerPull(m_mixer);
            m_pull->open(QIODevice::ReadOnly);
            m_sink->start(m_pull);
            started = m_sink->error() == QAudio::NoError;
            // The sink reports bytes, so a buffer of 16384 becomes 2048 frames.
            m_latency.store(m_sink->bufferSize() / kBytesPerFrame);
        },
        Qt::BlockingQueuedConnection);
    m_mixer.setLatencyFrames(m_latency.load());
    // The thread and the context exist even when the sink failed, so stop takes them down and a
    // later start begins afresh.
    if (!started)
        stop();
    return started;
}

// Does nothing without a context, so the destructor may follow an explicit stop.
void SinkAudioOutput::stop()
{
    if (!m_context)
        return;
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            if (m_sink)
                m_sink->stop();
            // The sink goes first because it reads from m_pull.
            delete std::exchange(m_sink, nullptr);
            delete std::exchange(m_pull, nullptr);
        },
        Qt::BlockingQueuedConnection);
    // The thread deletes it as it finishes.
    std::exchange(m_context, nullptr)->deleteLater();
    m_thread.quit();
    // After this no render call can come from this output, so the mixer's latency can be cleared.
    m_thread.wait();
    m_mixer.setLatencyFrames(0);
}

std::unique_ptr<AudioOutput> makeAudioOutput(
    PlaybackMixer& mixer, PreviewClock& clock, const std::function<void(const QString&)>& log)
{
    // A device that exists may still refuse to start, so both cases fall through to the virtual
    // output.
    if (!QMediaDevices::defaultAudioOutput().isNull()) {
        auto sink = std::make_unique<SinkAudioOutput>(mixer);
        if (sink->start())
            return sink;
    }
    auto virtualOutput = std::make_unique<VirtualAudioOutput>(mixer, &clock);
    virtualOutput->start();
    if (log)
        log(QStringLiteral("No sound output: the preview plays silently on a virtual output"));
    return virtualOutput;
}

} // namespace glyphory::preview
