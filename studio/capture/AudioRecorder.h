#pragma once
// The desktop microphone while a live session records: consecutive ~10 s CAF segments in the
// lesson bundle's "audio" folder (see SegmentWriter), each reported as an AudioSegment, and a
// live input level for the meter.
//
// Main thread only. Sound arrives on the backend's thread; the segment writer handles it
// there and everything it reports is posted back here (level first, then the segment).

#include "studio/capture/AudioCaptureBackend.h"
#include "studio/capture/CaptureAuthorization.h"

#include "core/lesson/Sources.h"
#include "core/support/Clock.h"
#include "core/support/Error.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace glyphory {

class SegmentWriter;

class AudioRecorderError : public Error {
public:
    enum class Case { directoryFailed, engineStartFailed, permissionDenied, noAudioInput };
    AudioRecorderError(Case c, const std::string& payload = {});
    Case errorCase() const { return m_case; }

private:
    Case m_case;
};

class AudioRecorder final : public QObject {
    Q_OBJECT
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    AudioRecorder(std::unique_ptr<AudioCaptureBackend> backend, const CaptureAuthorization& authorization,
        const Clock& clock, QObject* parent = nullptr);
    ~AudioRecorder() override;

    using SegmentHandler = std::function<void(const AudioSegment&)>;
    using FailureHandler = std::function<void(const std::string&)>;

    // Records into `bundle`/audio from the microphone `microphoneID` (the default input when
    // none is given or it is gone). A running recording is stopped first. Segments reach
    // `onSegment` once they hold sound; the recording's first write failure reaches
    // `onWriteError` at once (it also becomes lastError at stop). Throws AudioRecorderError and
    // then keeps nothing of this start.
    void start(const std::filesystem::path& bundle, const std::optional<std::string>& microphoneID,
        double sessionStart, SegmentHandler onSegment, FailureHandler onWriteError = {});
    // Ends the recording; harmless when idle. Posts no segment, keeps the level.
    void stop();

    float level() const { return m_level; }
    bool isRecording() const { return m_isRecording; }
    const std::optional<std::string>& lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError ? QString::fromStdString(*m_lastError) : QString(); }

Q_SIGNALS:
    void levelChanged();
    void isRecordingChanged();
    void lastErrorChanged();

private:
    void setLevel(float level);
    void setRecording(bool recording);

    std::unique_ptr<AudioCaptureBackend> m_backend;
    const CaptureAuthorization& m_authorization;
    const Clock& m_clock;
    std::shared_ptr<SegmentWriter> m_writer;
    bool m_backendRunning = false;
    float m_level = 0;
    bool m_isRecording = false;
    std::optional<std::string> m_lastError;
};

} // namespace glyphory
