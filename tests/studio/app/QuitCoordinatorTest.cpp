// The quit decision: an idle quit ends at once and says nothing; a quit during a recording waits
// for the stop, at most 20 s on the injected clock, and ends the application exactly once.

#include "studio/app/QuitCoordinator.h"

#include "core/support/Error.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDeadlineTimer>
#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace glyphory::test {
namespace {

// Sleeps that end only when the test moves the clock.
class ManualSleep {
public:
    double t = 0;
    std::function<QCoro::Task<void>(double)> function()
    {
        return [this](double seconds) -> QCoro::Task<void> {
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            QFuture<void> woken = promise->future();
            m_sleepers.emplace(t + seconds, std::move(promise));
            co_await woken;
        };
    }
    void advance(double seconds)
    {
        t += seconds;
        while (!m_sleepers.empty() && m_sleepers.begin()->first <= t) {
            const auto promise = m_sleepers.begin()->second;
            m_sleepers.erase(m_sleepers.begin());
            promise->finish();
        }
    }

private:
    std::multimap<double, std::shared_ptr<QPromise<void>>> m_sleepers;
};

// A session whose stop ends when the test says so.
class FakeSession final : public QuitDeferral {
public:
    bool idle = false;
    bool fails = false;
    int stops = 0;
    std::shared_ptr<QPromise<bool>> stop;

    bool isIdle() const override { return idle; }
    QCoro::Task<bool> stopForQuit() override
    {
        ++stops;
        if (fails)
            throw Error("Could not save project: project file is unavailable.");
        if (!stop) {
            stop = std::make_shared<QPromise<bool>>();
            stop->start();
        }
        QFuture<bool> done = stop->future();
        const bool saved = co_await done;
        co_return saved;
    }
    void finishStop(bool saved)
    {
        stop->addResult(saved);
        stop->finish();
    }
};

struct LogLine {
    QtMsgType type;
    std::string text;
};
std::vector<LogLine>* capturedLines = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (capturedLines && context.category
        && std::string(context.category) == "app.glyphory.studio.mac.session")
        capturedLines->push_back({ type, message.toStdString() });
}

class QuitCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        capturedLines = &lines;
        m_previous = qInstallMessageHandler(capture);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previous);
        capturedLines = nullptr;
    }

    // Runs queued work (the futures' continuations) until `done` holds; false after 5 s.
    static bool settleUntil(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(5000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // Runs queued work for a moment, for checks that nothing more happens.
    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& line : lines)
            out.push_back(line.text);
        return out;
    }

    ManualSleep clock;
    FakeSession session;
    int terminations = 0;
    QuitCoordinator quit { { [this] { ++terminations; }, clock.function() } };
    std::vector<LogLine> lines;

private:
    QtMessageHandler m_previous = nullptr;
};

TEST_F(QuitCoordinatorTest, IdleOrWithoutSessionQuitsAtOnceAndSilently)
{
    quit.requestQuit(); // no session plugged in yet
    EXPECT_EQ(terminations, 1);
    QuitCoordinator second({ [this] { ++terminations; }, clock.function() });
    session.idle = true;
    second.setDeferral(&session);
    second.requestQuit();
    second.requestQuit();
    EXPECT_EQ(terminations, 2);
    EXPECT_EQ(session.stops, 0);
    EXPECT_TRUE(lines.empty());
}

TEST_F(QuitCoordinatorTest, RecordingIsStoppedOnceThenTheAppQuitsOnce)
{
    quit.setDeferral(&session);
    quit.requestQuit();
    EXPECT_TRUE(quit.isWaiting());
    quit.requestQuit(); // a second Ctrl+Q while waiting
    EXPECT_EQ(session.stops, 1);
    EXPECT_EQ(terminations, 0);

    clock.advance(5);
    session.finishStop(true);
    ASSERT_TRUE(settleUntil([&] { return terminations == 1; }));
    EXPECT_FALSE(quit.isWaiting());
    // The time limit passing later answers nothing more.
    clock.advance(30);
    settle();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(texts(),
        (std::vector<std::string> { "Quit deferred while the recording is finalized",
            "Quit: recording finalized (snapshot saved: true)" }));
    EXPECT_EQ(lines[0].type, QtInfoMsg);
    EXPECT_EQ(lines[1].type, QtInfoMsg);
}

TEST_F(QuitCoordinatorTest, StopThatNeverEndsQuitsAfterTwentySecondsWithTheTimeoutLineOnce)
{
    quit.setDeferral(&session);
    quit.requestQuit();
    clock.advance(19.9);
    settle();
    EXPECT_EQ(terminations, 0);

    clock.advance(0.1);
    ASSERT_TRUE(settleUntil([&] { return terminations == 1; }));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "Quit: finalize did not finish within 20 s; terminating anyway");
    EXPECT_EQ(lines[1].type, QtCriticalMsg);

    // The stop ending late, or another quit, does not end the application again.
    session.finishStop(false);
    quit.requestQuit();
    clock.advance(60);
    settle();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(session.stops, 1);
}

TEST_F(QuitCoordinatorTest, StopWithNothingSavedReportsFalse)
{
    quit.setDeferral(&session);
    session.stop = std::make_shared<QPromise<bool>>();
    session.stop->start();
    session.finishStop(false); // a stop already over, or no stop task at all
    quit.requestQuit();
    ASSERT_TRUE(settleUntil([&] { return terminations == 1; }));
    EXPECT_EQ(texts().back(), "Quit: recording finalized (snapshot saved: false)");
}

TEST_F(QuitCoordinatorTest, FailedStopStillQuitsOnce)
{
    quit.setDeferral(&session);
    session.fails = true;
    quit.requestQuit();
    ASSERT_TRUE(settleUntil([&] { return terminations == 1; }));
    EXPECT_EQ(texts().back(), "Quit: recording finalized (snapshot saved: false)");
    clock.advance(20);
    settle();
    EXPECT_EQ(terminations, 1);
}

} // namespace
} // namespace glyphory::test
