#pragma once
// The timed work of the link session: heartbeats and the stall check, the statistics sample,
// clock-sync bursts and the readings their pongs give. Every timer reads the session's uptime
// clock; tick() runs whatever is due.
//
// Part of LinkManager: main thread.

#include "core/link/session/LinkStats.h"
#include "core/link/transport/StrokeTransport.h"

#include <deque>
#include <memory>
#include <optional>

namespace glyphory {

class LinkManager;

class LinkKeepAlive {
public:
    explicit LinkKeepAlive(LinkManager& link);

    // The timers start from uptime `t`; stop() ends them and any burst.
    void start(double t);
    void stop();
    void tick();
    void restartClockSync();
    void answerPing(const LinkMessage& ping, StrokeTransport& transport);
    void recordPong(const LinkMessage& pong);
    // The peer's uptime clock is another one now: samples against the old one would read as drift.
    void resetClock() { m_clock.reset(); }

private:
    friend class LinkManager;

    struct Burst {
        std::shared_ptr<StrokeTransport> transport;
        int sent = 0;
        double nextAt = 0;
    };
    void runBurst();
    void runStatistics();

    LinkManager& m_link;
    LinkClock m_clock;
    std::deque<double> m_rttHistory;
    // On the uptime clock; none while stopped.
    std::optional<double> m_nextStatistics, m_nextHeartbeatTick, m_nextResync;
    double m_lastHeartbeat = 0;
    std::optional<Burst> m_burst;
};

} // namespace glyphory
