#pragma once
// The preview's transport and playhead: play, pause, toggle, seek and scrub; the player whose
// time drives the playhead (the narration, or the proxy movie once it is ready); without one,
// a clock that moves the playhead while playing. A start waits one turn of the event loop so
// that a pause right after it cancels it; a player's start waits for its seek.
//
// Threads: main thread only; players' signals and the clock's ticks arrive there.

#include "preview/model/PreviewState.h"

#include <QMetaObject>

#include <memory>

namespace glyphory::preview {

class PreviewFrameRequests;

class PreviewTransport final {
public:
    PreviewTransport(PreviewState& state, PreviewFrameRequests& frames);
    ~PreviewTransport();

    void toggle();
    void play();
    void pause(bool renderFrame);
    void seek(double time);
    void setScrubbing(bool scrubbing);
    void updateTime(double time);
    // Makes `player` the one whose time drives the playhead (none: the clock takes over while
    // playing). alreadyStarted: its position and rate are left alone.
    void installPlayer(std::shared_ptr<PreviewPlayer> player, bool alreadyStarted);
    // Stops listening to the player's time and end.
    void detachPlayer();
    // The ready proxy player becomes the player and the picture; dropping it hands the
    // transport back to the live audio player.
    void installProxyPlayer(std::shared_ptr<PreviewPlayer> player);
    void dropProxyPlayer();
    void stopClock();

    bool isClockRunning() const { return m_clockTimer != nullptr; }
    bool isStartPending() const { return m_playbackStart != nullptr; }

private:
    void startClock();
    void startPlayer(const std::shared_ptr<PreviewPlayer>& player);
    void playerTimeChanged(double seconds);
    void itemDidEnd(PreviewPlayer* player);

    PreviewState& s;
    PreviewFrameRequests& m_frames;
    QMetaObject::Connection m_timeObserver;
    QMetaObject::Connection m_itemEndObserver;
    std::unique_ptr<PreviewTimer> m_clockTimer;
    std::shared_ptr<bool> m_playbackStart; // set while a start is pending; true once cancelled
};

} // namespace glyphory::preview
