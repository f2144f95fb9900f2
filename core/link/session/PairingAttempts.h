#pragma once
// The count of failed pairing-code attempts and the pause that follows too many of them.
//
// Five wrong codes in a row either hand the code back to its owner, who draws a new one (when
// the owner asked to be told), or pause code pairing: 30 s, doubling with every further round
// up to 15 minutes. Only an attempt that was actually checked counts: during a pause nothing is
// checked, so nothing is counted and the pause is never stretched by it. A right code ends the
// count and the rounds.
//
// Threads: the session's thread counts; `allowed()` and the shared `gate()` may be read from any
// thread (the Wi-Fi transport screens keyless hellos with it).

#include "core/support/Clock.h"

#include <atomic>
#include <functional>
#include <memory>

namespace glyphory {

class PairingAttempts {
public:
    static constexpr int limit = 5;
    static constexpr double firstPause = 30.0, longestPause = 900.0;

    enum class Outcome {
        counted, // below the limit
        codeReplaced, // the limit was reached and the owner was told to draw a new code
        paused, // the limit was reached and code pairing pauses
    };

    // `clock` must outlive the count.
    explicit PairingAttempts(const Clock& clock);

    // Told when the limit is reached; it must draw a new code. Without it, code pairing pauses.
    void setOnExhausted(std::function<void()> exhausted) { m_onExhausted = std::move(exhausted); }
    bool allowed() const { return m_clock.uptime() >= m_blockedUntil->load(); }
    // The uptime before which code attempts are refused, for readers on other threads.
    std::shared_ptr<const std::atomic<double>> gate() const { return m_blockedUntil; }

    // A checked code that was wrong.
    Outcome failed();
    // A checked code that was right.
    void succeeded();
    int failures() const { return m_failures; }

private:
    const Clock& m_clock;
    std::function<void()> m_onExhausted;
    int m_failures = 0;
    int m_rounds = 0;
    std::shared_ptr<std::atomic<double>> m_blockedUntil = std::make_shared<std::atomic<double>>(0.0);
};

} // namespace glyphory
