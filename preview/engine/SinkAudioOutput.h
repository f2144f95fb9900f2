#pragma once
// The sound server's output: a QAudioSink in pull mode on a thread of its own, which is the
// mixer thread while it runs. Its latency is the sink's buffer, told to the mixer at start.
//
// Threads: made, started and stopped on the main thread.

#include "preview/engine/AudioOutput.h"

#include <QAudioDevice>
#include <QThread>

#include <atomic>

class QAudioSink;
class QIODevice;

namespace glyphory::preview {

class SinkAudioOutput final : public AudioOutput {
public:
    // `device` null: the system's default output.
    explicit SinkAudioOutput(PlaybackMixer& mixer, QAudioDevice device = {});
    ~SinkAudioOutput() override;

    bool start() override;
    void stop() override;
    std::int64_t latencyFrames() const override { return m_latency.load(); }
    QString name() const override { return m_device.description(); }

private:
    PlaybackMixer& m_mixer;
    QAudioDevice m_device;
    QThread m_thread;
    QObject* m_context = nullptr; // lives on m_thread
    // Touched on m_thread only.
    QAudioSink* m_sink = nullptr;
    QIODevice* m_pull = nullptr;
    std::atomic<std::int64_t> m_latency { 0 };
};

} // namespace glyphory::preview
