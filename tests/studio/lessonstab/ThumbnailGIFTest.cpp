// The animated thumbnail's view-model on a cache and a clock of the test's own: the looks in
// turn, one image never animating, three changing every 2.2 s, Reduce Motion, a new identity
// starting over, and a card gone before its turn cancelling its request.

#include "studio/screens/lessons/ThumbnailGIF.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPromise>

#include <gtest/gtest.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// Runs ThumbnailGIF cards against FakeCache, which stands in for both the image cache and the
// clock. A card built by makeGif asks for the fingerprint and the quick look, then for a load,
// which stays open until the test calls answer(). With three frames the card schedules its changes
// through after(), and they wait in a list until step() runs them, so the timing checks need no
// real time. Futures still reach the card through the Qt event loop, so the tests spin here until
// the expected state or request shows up.
bool spinUntil(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Each picture gets its own red value, 0, 40, 80 and so on; from an eighth picture on it would
// pass 255.
std::vector<QImage> pictures(int n)
{
    std::vector<QImage> out;
    for (int i = 0; i < n; ++i) {
        QImage image(16, 10, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(40 * i, 0, 0));
        out.push_back(image);
    }
    return out;
}

// Returns a future that already holds its result. finish() is needed because a QPromise destroyed
// unfinished cancels its future.
template<typename T> QFuture<T> ready(T value)
{
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

// The cache answers what the test says, when it says; the clock runs when the test steps it.
class FakeCache final : public ThumbnailGIFCache {
public:
    FakeCache()
        : ThumbnailGIFCache(std::make_shared<LessonThumbnailImages>())
    { }

    // What fingerprint() answers; changing it before refresh() makes the same path look like a
    // changed project.
    std::string print = "A";
    int quicks = 0;
    bool deferQuick = false; // the quick look answers when the test says
    // Null until a deferred quick() is called, so a test can wait on it to know that the call
    // came.
    std::shared_ptr<QPromise<ThumbnailFrames>> pendingQuick;
    // Runs parallel to m_ids: entry i of both belongs to the same request, and nothing is removed,
    // so indexes stay valid after a cancel.
    std::vector<std::shared_ptr<QPromise<ThumbnailFrames>>> loads;
    std::vector<Uuid> cancelled;
    struct Step {
        std::chrono::milliseconds delay;
        // Turns null when the card is destroyed, which lets step() skip a callback whose owner is
        // gone.
        QPointer<QObject> context;
        std::function<void()> run;
    };
    std::vector<Step> steps;

    QFuture<std::optional<std::string>> fingerprint(const fs::path&) override
    {
        return ready(std::optional<std::string>(print));
    }
    QFuture<ThumbnailFrames> quick(const fs::path&) override
    {
        ++quicks;
        if (!deferQuick)
            return ready(ThumbnailFrames { pictures(1), "cache" });
        pendingQuick = std::make_shared<QPromise<ThumbnailFrames>>();
        pendingQuick->start();
        return pendingQuick->future();
    }
    ThumbnailTicket load(const fs::path&, const Uuid&, Date) override
    {
        auto promise = std::make_shared<QPromise<ThumbnailFrames>>();
        promise->start();
        loads.push_back(promise);
        m_ids.push_back(Uuid::random());
        return { m_ids.back(), promise->future() };
    }
    void cancel(const Uuid& id) override
    {
        cancelled.push_back(id);
        // As the real queue does: a request taken out is answered "cancelled".
        for (std::size_t i = 0; i < m_ids.size(); ++i) {
            if (m_ids[i] == id) {
                loads[i]->addResult(ThumbnailFrames { {}, "cancelled" });
                loads[i]->finish();
            }
        }
    }
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> run) override
    {
        steps.push_back({ delay, context, std::move(run) });
    }

    void answer(std::size_t load, int frames)
    {
        loads[load]->addResult(ThumbnailFrames { pictures(frames), frames == 3 ? "gif" : "frame" });
        loads[load]->finish();
    }
    // Runs the next step of the clock; its delay.
    std::chrono::milliseconds step()
    {
        // The step is copied out and erased before it runs, because its callback may call after()
        // and grow the same vector. The list must not be empty here.
        auto next = steps.front();
        steps.erase(steps.begin());
        if (next.context)
            next.run();
        return next.delay;
    }
    const std::vector<Uuid>& ids() const { return m_ids; }

private:
    std::vector<Uuid> m_ids;
};

// The gif keeps a pointer to the cache, so tests declare the cache first and it is destroyed last.
// componentComplete() comes after the setters, called by hand as no QML engine does it.
std::unique_ptr<ThumbnailGIF> makeGif(FakeCache& cache, bool reduceMotion = false)
{
    auto gif = std::make_unique<ThumbnailGIF>();
    gif->setCache(&cache);
    gif->setBundlePath(QStringLiteral("/lessons/A.glyphory"));
    gif->setLessonId(QString::fromStdString(Uuid::random().toString()));
    gif->setReduceMotion(reduceMotion);
    gif->componentComplete();
    return gif;
}

TEST(ThumbnailGIF, OneImageNeverAnimates)
{
    FakeCache cache;
    // Holding back the quick look keeps the card in its waiting state long enough to check it.
    cache.deferQuick = true;
    auto gif = makeGif(cache);
    ASSERT_TRUE(spinUntil([&] { return cache.pendingQuick != nullptr; }));
    EXPECT_EQ(gif->state(), ThumbnailGIF::State::waiting);
    EXPECT_TRUE(cache.loads.empty()) << "the render is asked for after the quick look";
    cache.pendingQuick->addResult(ThumbnailFrames { pictures(1), "cache" });
    cache.pendingQuick->finish();
    ASSERT_TRUE(spinUntil([&] { return cache.loads.size() == 1; }));
    EXPECT_EQ(gif->state(), ThumbnailGIF::State::quick);
    EXPECT_FALSE(gif->quickSource().isEmpty());
    cache.answer(0, 1);
    ASSERT_TRUE(spinUntil([&] { return gif->state() == ThumbnailGIF::State::still; }));
    EXPECT_TRUE(cache.steps.empty());
    EXPECT_EQ(gif->index(), 0);
    EXPECT_TRUE(cache.cancelled.empty()) << "an answered request is not cancelled";
}

TEST(ThumbnailGIF, ThreeFramesChangeEveryTwoPointTwoSeconds)
{
    FakeCache cache;
    auto gif = makeGif(cache);
    ASSERT_TRUE(spinUntil([&] { return cache.loads.size() == 1; }));
    cache.answer(0, 3);
    ASSERT_TRUE(spinUntil([&] { return gif->state() == ThumbnailGIF::State::animated; }));
    EXPECT_EQ(gif->frameSources().size(), 3);
    EXPECT_EQ(cache.images().size(), 4u) << "the quick image and three frames";

    std::vector<int> shown;
    std::chrono::milliseconds elapsed { 0 }, lastChange { 0 };
    std::vector<std::chrono::milliseconds> gaps;
    for (int i = 0; i < 8; ++i) {
        ASSERT_FALSE(cache.steps.empty());
        const int before = gif->index();
        // The delay is added before the index is compared, so a change is stamped with the time at
        // which its step fires. Steps that leave the index alone still count towards the next gap.
        elapsed += cache.step();
        if (gif->index() != before) {
            shown.push_back(gif->index());
            gaps.push_back(elapsed - lastChange);
            lastChange = elapsed;
        }
    }
    // Eight steps give four changes, at 1600, 3800, 6000 and 8200 ms, and the index wraps from 2
    // to 0.
    EXPECT_EQ(shown, (std::vector<int> { 1, 2, 0, 1 }));
    EXPECT_EQ(gaps.front(), std::chrono::milliseconds(1600)) << "the first change comes after the hold";
    for (std::size_t i = 1; i < gaps.size(); ++i)
        EXPECT_EQ(gaps[i], std::chrono::milliseconds(2200));

    gif->setReduceMotion(true);
    EXPECT_EQ(gif->state(), ThumbnailGIF::State::motionless);
    // The loop had stopped on index 1, so this shows a real return to the first frame.
    EXPECT_EQ(gif->index(), 0);
    const int before = gif->index();
    // This ends only if the leftover steps schedule no new ones.
    while (!cache.steps.empty())
        cache.step();
    EXPECT_EQ(gif->index(), before) << "the old loop's steps change nothing";

    gif.reset();
    EXPECT_EQ(cache.images().size(), 0u) << "a card that goes drops its pictures";
}

TEST(ThumbnailGIF, UnderReduceMotionTheFirstFrameStays)
{
    FakeCache cache;
    auto gif = makeGif(cache, true);
    ASSERT_TRUE(spinUntil([&] { return cache.loads.size() == 1; }));
    cache.answer(0, 3);
    ASSERT_TRUE(spinUntil([&] { return gif->state() == ThumbnailGIF::State::motionless; }));
    EXPECT_TRUE(cache.steps.empty());
    EXPECT_EQ(gif->index(), 0);
}

TEST(ThumbnailGIF, AChangedProjectStartsOverAndTheSameOneDoesNot)
{
    FakeCache cache;
    auto gif = makeGif(cache);
    ASSERT_TRUE(spinUntil([&] { return cache.loads.size() == 1; }));
    cache.answer(0, 1);
    ASSERT_TRUE(spinUntil([&] { return gif->state() == ThumbnailGIF::State::still; }));

    gif->refresh();
    QCoreApplication::processEvents();
    // The condition is never true, so this spins for the full 50 ms to give an unwanted reload
    // time to appear; the result is ignored on purpose.
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(cache.quicks, 1);
    EXPECT_EQ(gif->state(), ThumbnailGIF::State::still);

    cache.print = "B";
    gif->refresh();
    ASSERT_TRUE(spinUntil([&] { return cache.loads.size() == 2; }));
    EXPECT_EQ(cache.quicks, 2);
    // The second load is still unanswered, so the card has gone from still back to its quick look.
    EXPECT_EQ(gif->state(), ThumbnailGIF::State::quick);
}

TEST(ThumbnailGIF, ACardGoneBeforeItsTurnCancelsItsRequest)
{
    FakeCache cache;
    auto first = makeGif(cache);
    auto second = makeGif(cache);
    ASSERT_TRUE(spinUntil([&] { return cache.loads.size() == 2; }));
    const auto future = cache.loads[1]->future();
    second.reset();
    ASSERT_EQ(cache.cancelled.size(), 1u);
    EXPECT_EQ(cache.cancelled[0], cache.ids()[1]);
    // No events are pumped after the reset: cancel() settles the promise within the card's
    // destruction.
    ASSERT_TRUE(future.isFinished());
    EXPECT_EQ(future.result().source, "cancelled");
    // The first card's request must survive its neighbour's cancel and still be answerable.
    cache.answer(0, 1);
    ASSERT_TRUE(spinUntil([&] { return first->state() == ThumbnailGIF::State::still; }));
}

} // namespace
} // namespace glyphory
