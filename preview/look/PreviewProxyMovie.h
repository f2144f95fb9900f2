#pragma once
// The preview's proxy movie: a 180-pixel-high movie of the whole lesson in its saved look,
// rendered (or found in the cache) on a worker while the preview shows single frames, then
// played by a MoviePlayer that becomes the transport's player and the picture.
//
// One render runs at a time: a start cancels the task before it and begins rendering only
// once that one has ended. Every step carries the generation it began in and does nothing
// when a start, cancel or pause has moved on. Progress is relayed through one locked value
// that a 0.5 s timer publishes. Failing shows "Preview video unavailable — using live preview"
// and no proxy is tried again until the model's stopAll. A seek of the new player cut short
// by another seek is tried again up to 5 times; a movie its player cannot play is deleted, so
// the next load renders it again.
//
// Threads: main thread only; the renderer runs on a worker and calls progress and log from
// any thread.

#include "preview/engine/PreviewPlayer.h"
#include "preview/look/PreviewProxyHost.h"
#include "render/scene/RenderOptions.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace glyphory::preview {

class PlaybackMixer;
class PreviewClock;
class PlaybackRegistry;

// What the proxy renderer is asked for.
struct ProxyRenderJob {
    std::filesystem::path bundle;
    RenderOptions::Orientation orientation = RenderOptions::Orientation::landscape;
    bool removePenTaps = true;
    std::stop_token cancel; // the renderer stops soon after a stop is asked (and then throws)
    std::function<void(double fraction)> progress; // any thread, cheap
    std::function<void(const QString& line)> log; // any thread
};

// Renders (or finds) the proxy movie of a bundle and answers its path; throws (a
// glyphory::Error whose what() is the reason) when it cannot. Runs on a worker thread.
using ProxyRenderer = std::function<std::filesystem::path(const ProxyRenderJob& job)>;

// Opens a player of a proxy movie on the main thread; throws when the movie cannot be read.
using ProxyPlayerFactory = std::function<std::shared_ptr<PreviewPlayer>(const std::filesystem::path& movie)>;

// The usual factory: a MoviePlayer on the preview's mixer and clock (both must outlive it).
ProxyPlayerFactory moviePlayers(PlaybackMixer& mixer, PreviewClock& clock);

class PreviewProxyMovie final : public QObject, public PreviewProxyControl {
    Q_OBJECT
public:
    static constexpr int kSeekRetries = 5;

    // `registry` and `clock` must outlive this object.
    PreviewProxyMovie(ProxyRenderer render, ProxyPlayerFactory makePlayer, PlaybackRegistry& registry,
        PreviewClock& clock, QObject* parent = nullptr);
    ~PreviewProxyMovie() override;

    // The preview whose proxy this is (made with this object as its PreviewProxyControl): a
    // QObject (the lesson preview model); once it is destroyed the proxy no longer touches it.
    void setModel(PreviewProxyHost* model);

    void startProxy() override;
    void cancelProxy() override;
    void pauseProxy() override;
    void resumeProxy() override;
    // A proxy task exists (running, or finished and not yet replaced).
    bool isProxyRunning() const override { return m_task != nullptr; }

    std::uint64_t proxyGeneration() const { return m_generation; }
    bool proxyFailure() const { return m_failure; }
    bool proxyPaused() const { return m_paused; }
    // Renders under way or waiting for the one before them (at most one is rendering).
    int rendersInFlight() const { return m_inFlight; }

private:
    struct Job;
    struct Outcome;
    void noteStopAll();
    void launch(const std::shared_ptr<Job>& job);
    void jobEnded(const std::shared_ptr<Job>& job, const Outcome& outcome);
    void retire();
    void poll(const std::shared_ptr<Job>& job);
    void seekProxyPlayer(std::shared_ptr<PreviewPlayer> player, std::uint64_t generation);
    void proxySeekFinished(
        bool finished, std::shared_ptr<PreviewPlayer> player, double time, std::uint64_t generation);
    void proxyFailed(const QString& description, std::uint64_t generation);

    ProxyRenderer m_render;
    ProxyPlayerFactory m_makePlayer;
    PlaybackRegistry& m_registry;
    PreviewClock& m_clock;
    PreviewProxyHost* model() const { return m_modelObject ? m_model : nullptr; }
    PreviewProxyHost* m_model = nullptr;
    QPointer<QObject> m_modelObject;
    QThreadPool m_pool;

    std::shared_ptr<Job> m_task; // the current task
    std::shared_ptr<Job> m_retiring; // a cancelled task the next start must wait for
    std::uint64_t m_generation = 0;
    std::uint64_t m_seenLoad = 0; // the model's load generation at the last stopAll seen
    bool m_failure = false;
    bool m_paused = false;
    int m_inFlight = 0;
    // The new player being brought to the playhead, and the movie it plays.
    std::shared_ptr<PreviewPlayer> m_seeking;
    std::filesystem::path m_seekingMovie;
    int m_seekRetries = 0;
};

} // namespace glyphory::preview
