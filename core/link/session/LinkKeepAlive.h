#pragma once
// The timed work of the link session: heartbeats and the stall check, the statistics sample,
// clock-sync bursts and the readings their pongs give. Every timer is one of the session's
// clock, scheduled and run on the session's thread.
//
// Part of LinkManager: main thread.

#include "core/link/session/LinkStats.h"
#include "core/link/transport/StrokeTransport.h"
#include "core/support/Clock.h"

#include <deque>
#include <memory>
#include <optional>

namespace glyphory {

class LinkManager;

class LinkKeepAlive {
public:
    explicit LinkKeepAlive(LinkManager& link);

    // The timers start from now; stop() ends them and any burst.
    void start();
    void stop();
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
        Clock::Scheduled next;
    };
    void runBurst();
    void runStatistics();
    void sendHeartbeats();
    void resendIfStalled();

    LinkManager& m_link;
    LinkClock m_clock;
    std::deque<double> m_rttHistory;
    // Empty while stopped.
    Clock::Scheduled m_heartbeat, m_stallCheck, m_statistics, m_resync;
    std::optional<Burst> m_burst;
};

} // namespace glyphory
