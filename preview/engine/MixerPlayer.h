#pragma once
// The part every engine player shares: its sound is an AudioTimeline rendered by a
// media::AudioMixer on a decode thread into the player's MixerInput, reopened at the exact
// sample of every seek. Its time is the seek's time plus the frames the mixer has taken from it,
// less the output's latency, so it is the time being heard and needs no clock of its own.
//
// A seek answers once, on the main thread: true when the sound (and a subclass's picture) at the
// new time is ready, false when a newer seek, or a failure, came first. play starts at the
// mixer's current frame, or once the seek under way is ready; playAt starts at a given frame.
//
// Threads: main thread only, except the decode thread, which touches only the input's ring and
// posts its results back. A subclass that adds decode threads stops them in its destructor.

#include "preview/engine/PlaybackMixer.h"
#include "preview/engine/PreviewPlayer.h"
#include "render/media/AudioTimeline.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace glyphory::preview {

class PreviewClock;
class PreviewTimer;

class MixerPlayer : public PreviewPlayer {
    Q_OBJECT
public:
    ~MixerPlayer() override;

    void seek(double t, double tolBefore, double tolAfter, Completion done = {}) override;
    void preroll(double rate, Completion done = {}) override;
    void cancelPendingPrerolls() override;
    void play() override;
    void pause() override;
    void playAt(double itemTime, std::int64_t mixerFrame) override;

    double volume() const override { return m_volume; }
    // Ramps to `volume` over 5 ms from the mixer's current frame (no click).
    void setVolume(double volume) override;
    double rate() const override { return m_playing ? 1 : 0; }
    double time() const override;
    double itemDuration() const override { return m_duration; }
    Status status() const override { return m_status; }

    // Moves the volume linearly to `volume` over `lengthFrames` from mixer frame `at` on.
    void rampVolume(double volume, std::int64_t at, std::int64_t lengthFrames);
    // The item time that mixer frame `frame` (at or after the mixer's position) will sound while
    // the player keeps playing; none when no pass has played it since its last seek.
    std::optional<double> itemTimeAtMixerFrame(std::int64_t frame) const;
    // Runs `tap` on the mixer thread over this player's sound after its volume (none: removes it).
    void setTap(MixerInput::Tap tap);
    // Why the player failed; empty while it has not.
    QString errorText() const { return m_error; }
    bool isSeeking() const { return m_seeking; }

protected:
    // `timeline`'s files are opened on the decode thread. `duration` is the item's length.
    MixerPlayer(PlaybackMixer& mixer, PreviewClock& clock, media::AudioTimeline timeline, QObject* parent);

    // The picture's part of a seek: begin decoding at `t` (tolBefore > 0: any frame from
    // t − tolBefore on will do) and call pictureReady(generation) once the frame is there.
    virtual bool hasPicture() const { return false; }
    virtual void startPicture(double, double, std::uint64_t) { }
    virtual void stopPicture() { }
    // Every 20 ms while playing, and once when a seek is ready.
    virtual void refreshPicture() { }

    void pictureReady(std::uint64_t generation);
    // Posted from any thread: the player's media failed in `generation`.
    void postFailure(std::uint64_t generation, const QString& why);
    std::uint64_t generation() const { return m_generation; }
    PlaybackMixer& mixer() { return m_mixer; }

private:
    void restartAt(double t, double tolBefore, Completion done);
    void stopDecoding();
    void startAudio(std::int64_t startFrame, std::uint64_t generation);
    void audioReady(std::uint64_t generation);
    void finishSeekIfReady();
    void fail(std::uint64_t generation, const QString& why);
    void startTimer();
    void tick();

    PlaybackMixer& m_mixer;
    PreviewClock& m_clock;
    media::AudioTimeline m_timeline;
    double m_duration;
    MixerInput m_input;
    std::thread m_audioThread;
    std::shared_ptr<std::atomic<bool>> m_audioStop;

    Status m_status = Status::readyToPlay;
    QString m_error;
    double m_volume = 1;
    bool m_playing = false;
    bool m_seeking = false;
    bool m_primed = false; // a seek (or a start) has begun decoding
    bool m_audioReady = false;
    bool m_pictureReady = false;
    double m_seekBase = 0; // item time of the input's first frame
    std::uint64_t m_generation = 0;
    Completion m_pendingSeek;
    Completion m_pendingPreroll;
    std::unique_ptr<PreviewTimer> m_timer;
    double m_lastTimeSignal = 0;
};

} // namespace glyphory::preview
