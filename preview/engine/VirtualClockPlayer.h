#pragma once
// A player of a silent item of a given length, timed by a PreviewClock: while playing, its time
// is the start position plus rate × the clock's time elapsed since play. Seeks finish on the
// next turn of the event loop, so a seek made before then interrupts the older one (which
// answers false), as with a real decoder. It stands in for a player where the preview has no
// sound yet, and drives the transport's tools and tests.
//
// Threads: main thread only.

#include "preview/engine/PreviewPlayer.h"

#include <memory>

namespace glyphory::preview {

class PreviewClock;
class PreviewTimer;

class VirtualClockPlayer final : public PreviewPlayer {
    Q_OBJECT
public:
    // `duration` seconds (NaN: indefinite); `clock` must outlive the player.
    VirtualClockPlayer(PreviewClock& clock, double duration, QObject* parent = nullptr);
    ~VirtualClockPlayer() override;

    void seek(double t, double tolBefore, double tolAfter, Completion done = {}) override;
    void preroll(double rate, Completion done = {}) override;
    void cancelPendingPrerolls() override;
    void play() override;
    void pause() override;
    void playAt(double itemTime, std::int64_t mixerFrame) override;

    double volume() const override { return m_volume; }
    void setVolume(double volume) override { m_volume = volume; }
    double rate() const override { return m_playing ? m_rate : 0; }
    double time() const override;
    double itemDuration() const override { return m_duration; }
    Status status() const override { return Status::readyToPlay; }
    void setPlaybackRate(double rate);

private:
    void tick();
    double clampToItem(double t) const;

    PreviewClock& m_clock;
    double m_duration;
    double m_volume = 1;
    double m_rate = 1;
    bool m_playing = false;
    double m_base = 0; // item time at m_startedAt (or the position while paused)
    double m_startedAt = 0; // clock time of the last play or rate change
    std::uint64_t m_seekGeneration = 0;
    Completion m_pendingSeek;
    Completion m_pendingPreroll;
    std::unique_ptr<PreviewTimer> m_timer;
};

} // namespace glyphory::preview
