#pragma once
// The timing of the preview's sound, read on the mixer thread without changing what is heard:
//   PreviewAudioTransition — at the raw-to-processed handoff, the gap or overlap between the end
//     of the raw sound mixed so far and the first processed sound, on the mixer's frame clock;
//   PreviewFirstSound — the tap on a narration player: marks the transition and logs, once, how
//     long after the load's start the raw narration's first audible sample was mixed;
//   PreviewLogSink — carries those lines to the preview log and, on the main thread, to the
//     model's audio log. The mixer thread only formats into a fixed buffer and posts the line.
//
// Threads: a transition is shared by the raw tap, the processed tap (the mixer thread) and the
// handoff (main thread); its fields are atomics, so no side ever waits for another.

#include "preview/engine/PlaybackMixer.h"

#include <QPointer>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace glyphory::preview {

class PreviewClock;

class PreviewAudioTransition {
public:
    // A line to log, formatted into a fixed buffer (no allocation on the mixer thread).
    using Line = std::array<char, 96>;

    // The processed player has been scheduled: its first sound reports once (main thread).
    void startHandoff();
    // `frames` frames of one side were mixed from mixer frame `mixerFrame` on. The raw side moves
    // the raw end on; the processed side's first frames after startHandoff give the line
    // "Preview audio transition decoded gap <ms> ms overlap <ms> ms".
    std::optional<Line> mark(bool processed, std::int64_t mixerFrame, std::int64_t frames, int sampleRate);

    bool handoffStarted() const { return m_handoffStarted.load(std::memory_order_acquire); }
    std::optional<std::int64_t> rawEnd() const;

private:
    static constexpr std::int64_t kNone = -1;
    std::atomic<std::int64_t> m_rawEnd { kNone }; // mixer frame where the raw sound mixed so far ends
    std::atomic<bool> m_reported { false };
    std::atomic<bool> m_handoffStarted { false };
};

// Carries log lines from any thread: writes each to the preview log at once and hands it to
// `write` on the main thread (through `context`, when it still exists).
class PreviewLogSink {
public:
    // `context` decides the thread `write` runs on and stops the writes when it goes.
    PreviewLogSink(QObject* context, std::function<void(const QString&)> write);

    void log(const QString& line) const;
    // For the mixer thread: one post, no waiting.
    void log(const char* line) const;
    // A callable for the builders' log argument.
    std::function<void(const QString&)> function() const;

private:
    struct Shared {
        QPointer<QObject> context;
        std::function<void(const QString&)> write;
    };
    std::shared_ptr<const Shared> m_shared;
};

// One narration player's tap (install tap() with MixerPlayer::setTap).
class PreviewFirstSound {
public:
    // started: the load's start on `clock`; transition: none when the player takes no part in a
    // handoff; processed: the incoming player of the handoff (it never logs a first sound).
    PreviewFirstSound(const PreviewClock& clock, double started, PreviewLogSink log,
        std::shared_ptr<PreviewAudioTransition> transition, bool processed);

    // Mixer thread: marks the transition, then looks for the first |sample| > 0.0001 once.
    void process(const float* samples, int frames, std::int64_t mixerFrame);
    bool reported() const { return m_reported.load(std::memory_order_acquire); }

    // The tap that runs process on a shared instance.
    static MixerInput::Tap tap(std::shared_ptr<PreviewFirstSound> client);

private:
    const PreviewClock& m_clock;
    const double m_started;
    const PreviewLogSink m_log;
    const std::shared_ptr<PreviewAudioTransition> m_transition;
    const bool m_processed;
    std::atomic<bool> m_reported { false };
};

} // namespace glyphory::preview
