#pragma once
// An output with no device: the mixer is pulled either by the caller, frame-exactly (render),
// or by a PreviewClock timer at the clock's pace (start), as when no sound server is running.
// What it pulls can be captured into a 32-bit float WAV file, written atomically: the file
// appears complete at stopCapture, or not at all.
//
// Threads: main thread only; the mixer thread is the main thread here.

#include "core/support/AtomicFile.h"
#include "preview/engine/AudioOutput.h"

#include <filesystem>
#include <memory>
#include <optional>

struct sf_private_tag;

namespace glyphory::preview {

class PreviewTimer;

class VirtualAudioOutput final : public AudioOutput {
public:
    // `clock` (may be null: render-only) must outlive the output.
    explicit VirtualAudioOutput(PlaybackMixer& mixer, PreviewClock* clock = nullptr);
    ~VirtualAudioOutput() override;

    // Starts the clock-paced pull; false without a clock.
    bool start() override;
    void stop() override;
    std::int64_t latencyFrames() const override { return 0; }
    QString name() const override { return QStringLiteral("virtual"); }

    // Pulls `frames` frames now. waitForData: first waits (up to 10 s a block) until every
    // started player has the block decoded, so the result never holds a gap a slow decoder made.
    void render(std::int64_t frames, bool waitForData = true);

    // Throws FileError when the file cannot be created.
    void startCapture(const std::filesystem::path& wav);
    // Finishes the file; throws FileError when it cannot be written.
    void stopCapture();

private:
    void write(const float* samples, std::int64_t frames);

    PlaybackMixer& m_mixer;
    PreviewClock* m_clock;
    std::unique_ptr<PreviewTimer> m_timer;
    double m_startedAt = 0;
    std::int64_t m_pulled = 0; // frames pulled by the timer since start
    std::vector<float> m_block;
    std::filesystem::path m_capturePath;
    std::unique_ptr<AtomicOutputFile> m_captureFile;
    sf_private_tag* m_capture = nullptr;
};

} // namespace glyphory::preview
