// Main-thread work sections: the register, the timing line and the stall watchdog's decisions.

#include "core/support/MainWork.h"
#include "testing/ManualClock.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <string_view>

#include <stdexcept>

namespace glyphory::test {
namespace {

// A hand-moved clock that the timings read while it lives.
struct ManualUptime {
    ManualClock clock { 100.0 };
    const Clock& previous = MainWork::setUptimeSource(clock);
    ~ManualUptime() { MainWork::setUptimeSource(previous); }
};

TEST(MainWork, sectionsCloseExactlyOnceAndLastEnteredOutlivesThem)
{
    {
        MainWork::Scope a = MainWork::enter("link send");
        MainWork::Scope b = MainWork::enter("link send");
        MainWork::Scope c = MainWork::enter("link control");
        EXPECT_EQ(MainWork::openSections(),
            (std::vector<std::string> { "link send", "link send", "link control" }));
        MainWork::leave(a);
        MainWork::leave(a); // twice changes nothing more
        EXPECT_EQ(MainWork::openSections(), (std::vector<std::string> { "link send", "link control" }));
        MainWork::leave(c);
        EXPECT_EQ(MainWork::lastEntered(), "link control");
    } // b released, a and c released after leaving: each gone once
    EXPECT_TRUE(MainWork::openSections().empty());
    EXPECT_EQ(MainWork::lastEntered(), "link control");
}

TEST(MainWork, scopedWorkAboveFiftyWholeMillisecondsIsReported)
{
    ManualUptime uptime;
    // The timing line goes to the log (the handler exists only once a watchdog runs).
    static std::vector<std::string> logged;
    logged.clear();
    const QtMessageHandler previousLog = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtCriticalMsg && context.category == std::string_view("app.glyphory.studio.MainWork"))
                logged.push_back(text.toStdString());
        });
    struct Case {
        double seconds;
        bool throws;
        std::optional<std::string> line;
    };
    const std::vector<Case> cases {
        { 0.0509, false, std::nullopt },
        { 0.051, false, "Main work receive snapshot 51 ms" },
        { 0.0509, true, std::nullopt },
        { 1.2345, true, "Main work receive snapshot 1234 ms" },
    };
    for (const auto& c : cases) {
        logged.clear();
        auto work = [&] {
            EXPECT_EQ(MainWork::openSections().back(), "receive snapshot");
            uptime.clock.advance(c.seconds);
            if (c.throws)
                throw std::runtime_error("the work failed");
            return 7;
        };
        if (c.throws)
            EXPECT_THROW(MainWork::scoped("receive snapshot", work), std::runtime_error);
        else
            EXPECT_EQ(MainWork::scoped("receive snapshot", work), 7);
        EXPECT_TRUE(MainWork::openSections().empty());
        EXPECT_EQ(logged, c.line ? std::vector<std::string> { *c.line } : std::vector<std::string> {});
    }
    qInstallMessageHandler(previousLog);
}

TEST(MainWork, theWatchdogReportsAStallEveryOneAndAHalfSecondsNamingTheInnermostSection)
{
    MainWork::Scope outer = MainWork::enter("LessonPreviewModel.requestFrame");
    MainWork::Scope inner = MainWork::enter("link control");
    MainWork::setWatchdogEnabled(true);

    // Ticks every 250 ms from t = 10 s; the main thread never answers the first ping.
    std::vector<std::string> lines;
    int pings = 0;
    for (int tick = 0; tick <= 20; ++tick) {
        const auto decision = MainWork::watchdogTick(10.0 + tick * 0.25);
        pings += decision.ping;
        if (decision.stallLine)
            lines.push_back(*decision.stallLine);
    }
    EXPECT_EQ(pings, 1);
    EXPECT_EQ(lines,
        (std::vector<std::string> {
            "Main stalled since 1500 ms; Main work link control; last entered link control",
            "Main stalled since 3000 ms; Main work link control; last entered link control",
            "Main stalled since 4500 ms; Main work link control; last entered link control" }));

    // An answer lets the next tick ping again; switched off, ticks do nothing.
    MainWork::answerPing();
    EXPECT_TRUE(MainWork::watchdogTick(20.0).ping);
    MainWork::setWatchdogEnabled(false);
    EXPECT_FALSE(MainWork::watchdogTick(30.0).ping);
    EXPECT_FALSE(MainWork::watchdogTick(30.0).stallLine);
    MainWork::setWatchdogEnabled(true);
    EXPECT_TRUE(MainWork::watchdogTick(30.0).ping);
    MainWork::answerPing();
}

} // namespace
} // namespace glyphory::test
