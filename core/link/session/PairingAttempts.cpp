/*
 * Counts wrong codes and, at the limit, starts over and either calls the owner or moves the gate.
 */
#include "core/link/session/PairingAttempts.h"

#include <algorithm>

namespace glyphory {

PairingAttempts::PairingAttempts(const Clock& clock)
    : m_clock(clock)
{ }

PairingAttempts::Outcome PairingAttempts::failed()
{
    if (++m_failures < limit)
        return Outcome::counted;
    m_failures = 0;
    if (m_onExhausted) {
        m_onExhausted();
        return Outcome::codeReplaced;
    }
    // Rounds 0 to 5 give 30, 60, 120, 240, 480 and 960 s, the last cut to 900.
    const double pause = std::min(longestPause, firstPause * double(1 << std::min(m_rounds, 5)));
    ++m_rounds;
    m_blockedUntil->store(m_clock.uptime() + pause);
    return Outcome::paused;
}

void PairingAttempts::succeeded()
{
    m_failures = 0;
    m_rounds = 0;
}

} // namespace glyphory
