/*
 * Runs one microphone recording at a time, from backend to segment writer to the caller's
 * handlers. start() checks permission, folder and input in turn, then hands the backend a function
 * that appends buffers to a new writer. The writer's reports come back as queued calls on the
 * recorder's thread, where level changes and handlers run. stop() halts the backend before
 * finishing the writer, so no buffer is appended to a finished writer.
 */
#include "studio/capture/AudioRecorder.h"

#include "studio/capture/SegmentWriter.h"

#include "core/support/Uuid.h"

#include <QMetaObject>
#include <QPointer>

namespace glyphory {

namespace {
std::string describe(AudioRecorderError::Case c, const std::string& payload)
{
    switch (c) {
    case AudioRecorderError::Case::directoryFailed:
        return "Could not create audio directory: " + payload;
    case AudioRecorderError::Case::engineStartFailed:
        return "Audio input failed to start: " + payload;
    case AudioRecorderError::Case::permissionDenied:
        return "Microphone access is disabled. Enable it in Settings → Privacy → Microphone.";
    case AudioRecorderError::Case::noAudioInput:
        return "No audio input device is available.";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn about an unhandled new case.
    return payload;
}
} // namespace

AudioRecorderError::AudioRecorderError(Case c, const std::string& payload)
    : Error(describe(c, payload))
    , m_case(c)
{ }

AudioRecorder::AudioRecorder(std::unique_ptr<AudioCaptureBackend> backend,
    const CaptureAuthorization& authorization, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_authorization(authorization)
    , m_clock(clock)
{ }

AudioRecorder::~AudioRecorder()
{
    // The same order as stop(), but without emitting signals from an object being destroyed.
    if (m_backendRunning)
        m_backend->stop();
    if (m_writer)
        m_writer->finish();
}

void AudioRecorder::start(const std::filesystem::path& bundle, const std::optional<std::string>& microphoneID,
    double sessionStart, SegmentHandler onSegment, FailureHandler onWriteError)
{
    // Ends a running recording first, so a restart signals false and then true. It also means that
    // a throw further down leaves the recorder idle, with no backend running and no writer held.
    stop();
    if (m_authorization.status(CaptureKind::microphone) != CaptureAuthorizationStatus::authorized)
        throw AudioRecorderError(AudioRecorderError::Case::permissionDenied);

    const std::filesystem::path folder = bundle / "audio";
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw AudioRecorderError(AudioRecorderError::Case::directoryFailed, ec.message());

    const AudioInputFormat format = m_backend->open(microphoneID);
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (!(format.sampleRate > 0) || format.channels < 1)
        throw AudioRecorderError(AudioRecorderError::Case::noAudioInput);

    // Everything the writer reports is posted here; a recorder gone by then drops it.
    QPointer<AudioRecorder> self(this);
    SegmentWriter::Callbacks callbacks;
    callbacks.onLevel = [self](float level) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, level] {
                if (self)
                    self->setLevel(level);
            },
            Qt::QueuedConnection);
    };
    // The handler is moved into the callback and copied into each queued call, so it outlives
    // start(). When stop() is called on the recorder's thread, a segment reported during finish()
    // reaches the handler after stop() has returned.
    callbacks.onSegment = [self, onSegment = std::move(onSegment)](const AudioSegment& segment) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, onSegment, segment] {
                if (self && onSegment)
                    onSegment(segment);
            },
            Qt::QueuedConnection);
    };
    callbacks.onWriteError = [self, onWriteError = std::move(onWriteError)](const std::string& text) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, onWriteError, text] {
                if (self && onWriteError)
                    onWriteError(text);
            },
            Qt::QueuedConnection);
    };
    SegmentWriter::Setup setup { folder, format.sampleRate, format.channels, sessionStart,
        Uuid::random().toString() };
    auto writer = std::make_shared<SegmentWriter>(std::move(setup), m_clock, std::move(callbacks));

    try {
        // The function shares ownership of the writer, so the writer lives as long as the backend
        // keeps the function.
        m_backend->start([writer](const float* data, std::size_t frames, double captureTime) {
            writer->append(data, frames, captureTime);
        });
    } catch (const Error& e) {
        // The members are not set yet, so stop() would not clean up this attempt; the backend and
        // the writer are ended by hand.
        m_backend->stop();
        writer->finish();
        throw AudioRecorderError(AudioRecorderError::Case::engineStartFailed, e.what());
    }
    m_backendRunning = true;
    m_writer = std::move(writer);
    // stop() leaves the last level standing, so a new recording resets it here.
    setLevel(0);
    setRecording(true);
}

void AudioRecorder::stop()
{
    if (m_backendRunning) {
        m_backend->stop();
        m_backendRunning = false;
    }
    if (m_writer) {
        // The result replaces the previous error even when empty, so a recording that ends without
        // an error clears an older one. With no writer, the old error stays.
        std::optional<std::string> error = m_writer->finish();
        m_writer.reset();
        if (error != m_lastError) {
            m_lastError = std::move(error);
            Q_EMIT lastErrorChanged();
        }
    }
    // Comes last, so listeners to the change already find the final error in place.
    setRecording(false);
}

void AudioRecorder::setLevel(float level)
{
    if (level == m_level)
        return;
    m_level = level;
    Q_EMIT levelChanged();
}

void AudioRecorder::setRecording(bool recording)
{
    if (recording == m_isRecording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged();
}

} // namespace glyphory
