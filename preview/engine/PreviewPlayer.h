#pragma once
// A player the preview's transport drives: the proxy movie's, the narration's, or a silent one.
// Its item time is the preview time (no offset). Seeks and prerolls answer once, on the main
// thread, whether they finished: a newer seek (or a cancelled preroll) answers false for the
// one it interrupted. The time signal fires every 0.1 s of item time while the player plays.
//
// Threads: a player lives on the main thread; every call and every answer happens there.

#include <QObject>

#include <functional>

namespace glyphory::preview {

class PreviewPlayer : public QObject {
    Q_OBJECT
public:
    enum class Status { unknown, readyToPlay, failed };

    using Completion = std::function<void(bool finished)>;

    using QObject::QObject;
    ~PreviewPlayer() override = default;

    // Moves to `t` seconds of item time, anywhere within [t − tolBefore, t + tolAfter].
    virtual void seek(double t, double tolBefore, double tolAfter, Completion done = {}) = 0;
    // Readies playback at `rate`; answers false when cancelled or interrupted.
    virtual void preroll(double rate, Completion done = {}) = 0;
    virtual void cancelPendingPrerolls() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Starts playing from `itemTime` when the output reaches `mixerFrame` (48 kHz frames).
    virtual void playAt(double itemTime, std::int64_t mixerFrame) = 0;

    virtual double volume() const = 0;
    virtual void setVolume(double volume) = 0;
    // 0 while paused.
    virtual double rate() const = 0;
    // Seconds of item time.
    virtual double time() const = 0;
    // Seconds; NaN when not known (an indefinite item).
    virtual double itemDuration() const = 0;
    virtual Status status() const = 0;

Q_SIGNALS:
    // Every 0.1 s of playback, with the item time in seconds.
    void timeChanged(double seconds);
    // The item played to its end.
    void ended();
};

} // namespace glyphory::preview
