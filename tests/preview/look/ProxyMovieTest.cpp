// The proxy movie in the preview model, with a latched renderer (it reports progress, then
// holds until the test opens the latch or cancels it) and real movie players on a real movie:
// starts, owed starts, one render at a time, progress relay, the seek that brings the player to
// the playhead (and its retries), failure and what clears it, and the cache file of a movie
// that cannot be played.

#include "core/support/Error.h"
#include "preview/engine/MoviePlayer.h"
#include "preview/engine/PreviewClock.h"
#include "preview/look/PreviewProxyMovie.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/sound/PlaybackRegistry.h"
#include "tests/preview/PreviewLessons.h"
#include "tests/preview/PreviewWait.h"
#include "tests/preview/engine/EngineMedia.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace glyphory::preview {
namespace {

using test::settle;
using test::TempDir;
using test::waitUntil;

// A renderer that reports `progress`, then waits for the latch (or its cancel) and answers a
// fresh copy of the movie, or throws `failure`.
class LatchedRenderer {
public:
    // The movie is the source to copy from, the folder the place for the copies. The source is
    // never handed out, so a test may see an answered file deleted without losing the movie for
    // the next render.
    explicit LatchedRenderer(std::filesystem::path movie, std::filesystem::path folder)
        : m_movie(std::move(movie))
        , m_folder(std::move(folder))
    { }

    // The function returned captures this, so the LatchedRenderer must outlive every render. In
    // the fixture the proxy is reset in TearDown while m_renderer still exists.
    ProxyRenderer renderer()
    {
        return [this](const ProxyRenderJob& job) {
            int call = 0;
            {
                const std::lock_guard lock(m_lock);
                // The number is kept in a local variable because another render may raise m_calls
                // before this one names its copy.
                call = ++m_calls;
                m_maxActive = std::max(m_maxActive, ++m_active);
            }
            // Built before the lock is taken. If the cancel has come already, the callback runs
            // inside this constructor and takes m_lock itself. Being declared before the lock also
            // means it is destroyed after the lock is released, so its destructor can wait for a
            // callback that still needs the mutex.
            const std::stop_callback wake(job.cancel, [this] {
                const std::lock_guard lock(m_lock);
                m_changed.notify_all();
            });
            for (const double p : { 0.2, 0.4, 0.6 })
                job.progress(p);
            std::unique_lock lock(m_lock);
            // The latch or the cancel ends the wait. After 30 seconds it goes on as if the latch
            // were open, so a test that forgets to open it does not hang.
            m_changed.wait_for(
                lock, std::chrono::seconds(30), [&] { return m_open || job.cancel.stop_requested(); });
            // Counted down before any throw, so cancelled and failed renders do not stay in the
            // active count.
            --m_active;
            // The cancel is tested before the set failure, so a cancelled render reports the
            // cancel even when a failure is waiting.
            if (job.cancel.stop_requested())
                throw Error("The render was cancelled.");
            if (!m_failure.empty())
                throw Error(m_failure);
            // Numbered by call, so a second render answers a new file and leaves the one a player
            // may still have open alone.
            auto copy = m_folder / ("proxy-" + std::to_string(call) + ".mp4");
            if (m_garbage)
                test::writeFile(copy, "not a movie");
            else
                std::filesystem::copy_file(m_movie, copy, std::filesystem::copy_options::overwrite_existing);
            m_answered.push_back(copy);
            return copy;
        };
    }
    void open()
    {
        const std::lock_guard lock(m_lock);
        // Nothing closes the latch again: once it is open, later renders pass straight through.
        m_open = true;
        m_changed.notify_all();
    }
    void fail(std::string why)
    {
        const std::lock_guard lock(m_lock);
        // Read when a render is about to answer, so it also applies to one already waiting. An
        // empty string clears the failure.
        m_failure = std::move(why);
    }
    void answerGarbage(bool garbage)
    {
        const std::lock_guard lock(m_lock);
        m_garbage = garbage;
    }
    int calls()
    {
        const std::lock_guard lock(m_lock);
        return m_calls;
    }
    int maxActive()
    {
        const std::lock_guard lock(m_lock);
        return m_maxActive;
    }
    std::vector<std::filesystem::path> answered()
    {
        const std::lock_guard lock(m_lock);
        return m_answered;
    }

private:
    std::filesystem::path m_movie;
    std::filesystem::path m_folder;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_garbage = false;
    std::string m_failure;
    int m_calls = 0;
    int m_active = 0;
    // The highest number of renders ever active together; 1 means none overlapped in the counted
    // stretch.
    int m_maxActive = 0;
    // Files handed out, the unreadable ones included; cancelled and failed renders add nothing.
    std::vector<std::filesystem::path> m_answered;
};

// A player whose every seek is cut short, as by someone else's seek.
class CutShortPlayer final : public PreviewPlayer {
public:
    int seeks = 0;
    void seek(double, double, double, Completion done) override
    {
        ++seeks;
        // The answer comes from the event loop, not from inside seek, so the caller has returned
        // before it hears of the cut. With this as the context the timer is dropped if the player
        // is gone by then.
        QTimer::singleShot(0, this, [done] {
            if (done)
                done(false);
        });
    }
    void preroll(double, Completion) override { }
    void cancelPendingPrerolls() override { }
    void play() override { }
    void pause() override { }
    void playAt(double, std::int64_t) override { }
    double volume() const override { return 1; }
    void setVolume(double) override { }
    double rate() const override { return 0; }
    double time() const override { return 0; }
    double itemDuration() const override { return 12; }
    // Ready from the start, so nothing but the seek can keep this player from being installed.
    Status status() const override { return Status::readyToPlay; }
};

class ProxyMovieTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        test::makeChirpMovie(s_dir->path() / "proxy.mp4", 12, 48000);
    }
    static void TearDownTestSuite() { delete s_dir; }

    void SetUp() override
    {
        // The renderer's copy does not create folders, so this one must exist before the first
        // render answers.
        std::filesystem::create_directories(m_dir / "cache");
        m_renderer = std::make_unique<LatchedRenderer>(s_dir->path() / "proxy.mp4", m_dir / "cache");
        m_proxy = std::make_unique<PreviewProxyMovie>(
            m_renderer->renderer(),
            [this](const std::filesystem::path& movie) -> std::shared_ptr<PreviewPlayer> {
                // Looked at when a player is made, not during SetUp, so a test can still set the
                // flag before it loads its lesson.
                if (m_cutShort) {
                    m_cutShortPlayer = std::make_shared<CutShortPlayer>();
                    return m_cutShortPlayer;
                }
                auto player = moviePlayers(m_mixer, m_clock)(movie);
                m_players.push_back(std::dynamic_pointer_cast<MoviePlayer>(player));
                return player;
            },
            m_registry, m_clock);
        PreviewCollaborators c;
        c.clock = &m_clock;
        c.proxy = m_proxy.get();
        m_model = std::make_unique<LessonPreviewModel>(c);
        // Each side needs the other: the model takes the proxy when it is built, and the proxy is
        // told its model afterwards.
        m_proxy->setModel(m_model.get());
        QObject::connect(
            m_model.get(), &LessonPreviewModel::logLine, [this](const QString& l) { m_log << l; });
    }

    void TearDown() override
    {
        m_renderer->open(); // let a render still waiting end
        // The model holds a plain pointer to the proxy, so it goes first.
        m_model.reset();
        m_proxy.reset();
    }

    // Loads `lesson` and waits for its first frame, which starts the proxy.
    void load(const std::filesystem::path& lesson)
    {
        QCoro::waitFor(m_model->load(lesson, RenderOptions::Orientation::landscape, true));
        ASSERT_TRUE(waitUntil([&] { return !m_model->image().isNull(); }, 60));
    }
    bool installed()
    {
        return waitUntil([&] { return m_model->proxyPlayer() != nullptr; }, 30);
    }
    bool logged(const QString& line) { return m_log.contains(line); }

    static TempDir* s_dir;
    TempDir m_dir;
    // Its initialiser uses m_dir, so it must stay declared below it. At 90 seconds the lesson is
    // far longer than the 12 second movie, which leaves playhead positions beyond the movie's end
    // to test.
    std::filesystem::path m_lesson = test::bareLesson(m_dir.path(), 90, "Ninety");
    VirtualPreviewClock m_clock;
    PlaybackMixer m_mixer;
    PlaybackRegistry m_registry { [](const QString&) {} };
    std::unique_ptr<LatchedRenderer> m_renderer;
    std::unique_ptr<PreviewProxyMovie> m_proxy;
    std::unique_ptr<LessonPreviewModel> m_model;
    std::vector<std::shared_ptr<MoviePlayer>> m_players;
    bool m_cutShort = false;
    std::shared_ptr<CutShortPlayer> m_cutShortPlayer;
    QStringList m_log;
};

TempDir* ProxyMovieTest::s_dir = nullptr;

TEST_F(ProxyMovieTest, NoSceneOrNoLengthNeverGetsAProxy)
{
    // Nothing is loaded yet, so there is no scene; the second start below has a scene but a length
    // of zero.
    m_proxy->startProxy();
    EXPECT_FALSE(m_proxy->isProxyRunning());
    const auto empty = test::bareLesson(m_dir.path(), 0, "Empty");
    QCoro::waitFor(m_model->load(empty, RenderOptions::Orientation::landscape, true));
    ASSERT_TRUE(m_model->isLoaded());
    m_proxy->startProxy();
    // Gives a render started by mistake the time to show up before the checks.
    settle();
    EXPECT_FALSE(m_proxy->isProxyRunning());
    EXPECT_FALSE(m_model->proxyProgress());
    EXPECT_EQ(m_renderer->calls(), 0);
}

TEST_F(ProxyMovieTest, TheFirstFrameStartsTheRenderAndTheReadyMovieTakesOver)
{
    std::vector<std::optional<double>> progress;
    QObject::connect(m_model.get(), &LessonPreviewModel::proxyProgressChanged,
        [&] { progress.push_back(m_model->proxyProgress()); });
    load(m_lesson);
    ASSERT_TRUE(m_proxy->isProxyRunning());
    EXPECT_EQ(m_model->proxyProgress(), 0.0);
    // The renderer counts the call before it reports progress, so the settle that follows is
    // needed to let all three fractions arrive.
    ASSERT_TRUE(waitUntil([&] { return m_renderer->calls() == 1; }));
    settle();
    // Progress reaches the model only on the 0.5 s poll, and then only the latest fraction.
    m_clock.advance(0.49);
    EXPECT_EQ(m_model->proxyProgress(), 0.0);
    m_clock.advance(0.01);
    EXPECT_EQ(m_model->proxyProgress(), 0.6);
    // Moves the playhead while the render is still held, so the finished movie has to be sought to
    // a place other than the start.
    m_model->seek(30);
    m_renderer->open();
    ASSERT_TRUE(installed());
    EXPECT_EQ(m_model->player(), m_model->proxyPlayer());
    EXPECT_FALSE(m_model->proxyProgress());
    EXPECT_FALSE(m_model->isClockRunning());
    EXPECT_TRUE(logged(QStringLiteral("Preview frame source=proxy")));
    EXPECT_NEAR(m_model->proxyPlayer()->time(), 12, 1e-9); // 30 s is past the 12 s movie
    // Three changes in all: 0.0 at the start, 0.6 at the poll, none once the movie is in. The
    // fractions 0.2 and 0.4 were replaced before the poll and must not appear.
    EXPECT_EQ(progress, (std::vector<std::optional<double>> { 0.0, 0.6, std::nullopt }));
    EXPECT_EQ(m_registry.entryCount(), 1u);
}

TEST_F(ProxyMovieTest, PlayingHoldsTheRenderBackUntilPauseAndRendersNeverOverlap)
{
    load(m_lesson);
    // Playing has to interrupt a render already under way, so its call is awaited first.
    ASSERT_TRUE(waitUntil([&] { return m_renderer->calls() == 1; }));
    m_model->play();
    ASSERT_TRUE(waitUntil([&] { return m_model->isPlaying(); }));
    EXPECT_TRUE(m_proxy->proxyPaused());
    EXPECT_FALSE(m_proxy->isProxyRunning());
    EXPECT_FALSE(m_model->proxyProgress());
    // A start asked for while playing is only owed.
    m_proxy->startProxy();
    EXPECT_FALSE(m_proxy->isProxyRunning());
    m_clock.advance(0.5);
    EXPECT_FALSE(m_model->proxyProgress()); // the cancelled render's progress is not shown
    m_model->pause(true);
    EXPECT_FALSE(m_proxy->proxyPaused());
    ASSERT_TRUE(m_proxy->isProxyRunning());
    EXPECT_EQ(m_model->proxyProgress(), 0.0);
    // The second call alone would not show that the first render has ended; one render in flight
    // does.
    ASSERT_TRUE(waitUntil([&] { return m_renderer->calls() == 2 && m_proxy->rendersInFlight() == 1; }));
    EXPECT_EQ(m_renderer->maxActive(), 1);
    EXPECT_TRUE(m_model->proxyError().isEmpty());
    // The cancelled renderer throws this very message, and the proxy must take it as the end of a
    // render and not as a failure, which would block later starts.
    EXPECT_FALSE(logged(QStringLiteral("Proxy failed: The render was cancelled.")));
    m_renderer->open();
    ASSERT_TRUE(installed());
}

TEST_F(ProxyMovieTest, APlayheadThatMovedDuringTheSeekIsSoughtAgain)
{
    load(m_lesson);
    m_renderer->open();
    // The player exists but is not yet installed. That gap is where the playhead moves next, so
    // both this wait and the check below are needed.
    ASSERT_TRUE(waitUntil([&] { return !m_players.empty(); }));
    ASSERT_FALSE(m_model->proxyPlayer());
    m_model->seek(7.5); // before the player's seek to 0 answers
    ASSERT_TRUE(installed());
    EXPECT_DOUBLE_EQ(m_model->proxyPlayer()->time(), 7.5);
}

TEST_F(ProxyMovieTest, ASeekCutShortByAnotherIsTriedAgain)
{
    load(m_lesson);
    m_renderer->open();
    ASSERT_TRUE(waitUntil([&] { return !m_players.empty(); }));
    // Someone else seeks the new player before its own seek is done.
    m_players.front()->seek(3, 0, 0);
    ASSERT_TRUE(installed());
    EXPECT_TRUE(m_model->proxyError().isEmpty());
    EXPECT_FALSE(m_proxy->proxyFailure());
}

TEST_F(ProxyMovieTest, ASeekCutShortEveryTimeFailsAfterFiveRetries)
{
    m_cutShort = true;
    load(m_lesson);
    m_renderer->open();
    ASSERT_TRUE(waitUntil([&] { return m_proxy->proxyFailure(); }));
    // The first seek is not a retry, hence the 1: with five retries there are six seeks.
    EXPECT_EQ(m_cutShortPlayer->seeks, 1 + PreviewProxyMovie::kSeekRetries);
    EXPECT_FALSE(m_model->proxyPlayer());
    EXPECT_EQ(m_model->proxyError(), QStringLiteral("Preview video unavailable — using live preview"));
    EXPECT_TRUE(logged(QStringLiteral("Proxy failed: Could not seek the prepared preview")));
}

TEST_F(ProxyMovieTest, AFailedProxyStaysFailedUntilTheNextLoad)
{
    m_renderer->fail("The lesson cannot be rendered.");
    m_renderer->open();
    load(m_lesson);
    ASSERT_TRUE(waitUntil([&] { return m_proxy->proxyFailure(); }));
    EXPECT_EQ(m_model->proxyError(), QStringLiteral("Preview video unavailable — using live preview"));
    EXPECT_TRUE(logged(QStringLiteral("Proxy failed: The lesson cannot be rendered.")));
    EXPECT_FALSE(m_model->proxyProgress());
    // A look change asks again: ignored.
    m_proxy->cancelProxy();
    // Cancel followed by start must not reset the failure, or each look change would render a
    // lesson that has just failed.
    m_proxy->startProxy();
    EXPECT_FALSE(m_proxy->isProxyRunning());
    EXPECT_TRUE(m_proxy->proxyFailure());
    // The next load (stopAll) clears it and renders again at its first frame.
    m_renderer->fail({});
    load(m_lesson);
    EXPECT_FALSE(m_proxy->proxyFailure());
    ASSERT_TRUE(installed());
    // One call for the failed render and one for this load; the ignored start in between added
    // none.
    EXPECT_EQ(m_renderer->calls(), 2);
}

TEST_F(ProxyMovieTest, AMovieItsPlayerCannotReadIsDeletedAndRenderedAnewNextLoad)
{
    m_renderer->answerGarbage(true);
    m_renderer->open();
    load(m_lesson);
    ASSERT_TRUE(waitUntil([&] { return m_proxy->proxyFailure(); }));
    ASSERT_EQ(m_renderer->answered().size(), 1u);
    // The copy was complete as far as the renderer knew. Left in place, the same file could be
    // answered again at the next load.
    EXPECT_FALSE(std::filesystem::exists(m_renderer->answered().front()));
    m_renderer->answerGarbage(false);
    load(m_lesson);
    ASSERT_TRUE(installed());
    EXPECT_EQ(m_renderer->calls(), 2);
}

TEST_F(ProxyMovieTest, ARestartKeepsTheMovieUntilTheNewOneIsReady)
{
    load(m_lesson);
    m_renderer->open();
    ASSERT_TRUE(installed());
    const auto first = m_model->proxyPlayer();
    m_model->seek(4);
    m_proxy->startProxy(); // a pen-tap change while paused
    // Checked straight after the start: the old movie must not be taken away first, unlike with
    // cancelProxy.
    EXPECT_EQ(m_model->proxyPlayer(), first);
    // The latch is open already, so the second render runs through. The player must also be
    // non-null, since an empty pointer would differ from the first one too.
    ASSERT_TRUE(waitUntil([&] { return m_model->proxyPlayer() != first && m_model->proxyPlayer(); }));
    EXPECT_EQ(m_model->player(), m_model->proxyPlayer());
    EXPECT_DOUBLE_EQ(m_model->proxyPlayer()->time(), 4);
}

TEST_F(ProxyMovieTest, AStartOwedWhileTheMoviePlaysIsPaidAtThePause)
{
    load(m_lesson);
    m_renderer->open();
    ASSERT_TRUE(installed());
    m_model->play();
    ASSERT_TRUE(waitUntil([&] { return m_model->isPlaying(); }));
    m_proxy->startProxy(); // a video-sound change during playback
    settle();
    EXPECT_TRUE(m_proxy->proxyPaused());
    // Still the one render that made the playing movie; the settle above gave a second one time to
    // begin.
    EXPECT_EQ(m_renderer->calls(), 1);
    m_model->pause(true);
    EXPECT_FALSE(m_proxy->proxyPaused());
    ASSERT_TRUE(waitUntil([&] { return m_renderer->calls() == 2; }));
}

TEST_F(ProxyMovieTest, ACancelDropsTheMovieAtOnceAndTheNextLessonGetsItsOwn)
{
    load(m_lesson);
    m_renderer->open();
    ASSERT_TRUE(installed());
    m_proxy->cancelProxy(); // a look change begins
    EXPECT_FALSE(m_model->proxyPlayer());
    // With the movie gone the model falls back to its live audio player in the same call, before
    // any event is processed.
    EXPECT_EQ(m_model->player(), m_model->liveAudioPlayer());
    EXPECT_FALSE(m_proxy->isProxyRunning());
    const auto second = test::bareLesson(m_dir.path(), 45, "FortyFive");
    load(second);
    ASSERT_TRUE(installed());
    // One render for each lesson; the cancel by itself started none.
    EXPECT_EQ(m_renderer->calls(), 2);
}

} // namespace
} // namespace glyphory::preview
