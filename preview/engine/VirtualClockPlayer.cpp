/*
 * Keeps the position as an anchor, m_base at clock time m_startedAt, and works out the current
 * time from it on demand, so nothing accumulates from tick to tick. Playing, seeking and changing
 * the rate set a new anchor, while pausing folds the elapsed time into m_base. Seek and preroll
 * completions wait in one slot each until the event loop or a cancellation answers them.
 */
#include "preview/engine/VirtualClockPlayer.h"

#include "preview/engine/PreviewClock.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace glyphory::preview {

VirtualClockPlayer::VirtualClockPlayer(PreviewClock& clock, double duration, QObject* parent)
    : PreviewPlayer(parent)
    , m_clock(clock)
    , m_duration(duration)
{ }

VirtualClockPlayer::~VirtualClockPlayer() = default;

double VirtualClockPlayer::clampToItem(double t) const
{
    t = std::max(0.0, t);
    return std::isfinite(m_duration) ? std::min(t, m_duration) : t;
}

double VirtualClockPlayer::time() const
{
    if (!m_playing)
        return m_base;
    // From base 2 at rate 1.5, 4 s on the clock give 8, or 7 if the item lasts 7 s.
    return clampToItem(m_base + m_rate * (m_clock.now() - m_startedAt));
}

void VirtualClockPlayer::seek(double t, double, double, Completion done)
{
    if (!std::isfinite(t))
        t = 0;
    m_base = clampToItem(t);
    m_startedAt = m_clock.now();
    if (m_pendingSeek) {
        auto interrupted = std::move(m_pendingSeek);
        m_pendingSeek = {};
        interrupted(false);
    }
    m_pendingSeek = std::move(done);
    const std::uint64_t generation = ++m_seekGeneration;
    QTimer::singleShot(0, this, [this, generation] {
        // Two seeks in one turn queue two shots, numbered 1 and 2; the first finds the counter at
        // 2 and leaves the answer to the second.
        if (generation != m_seekGeneration || !m_pendingSeek)
            return;
        auto finished = std::move(m_pendingSeek);
        // Cleared before the callback runs, so a seek made inside it keeps its own completion.
        m_pendingSeek = {};
        finished(true);
    });
}

void VirtualClockPlayer::preroll(double rate, Completion done)
{
    cancelPendingPrerolls();
    m_rate = rate > 0 ? rate : m_rate;
    m_pendingPreroll = std::move(done);
    QTimer::singleShot(0, this, [this] {
        if (!m_pendingPreroll)
            return;
        auto finished = std::move(m_pendingPreroll);
        m_pendingPreroll = {};
        finished(true);
    });
}

void VirtualClockPlayer::cancelPendingPrerolls()
{
    if (!m_pendingPreroll)
        return;
    auto cancelled = std::move(m_pendingPreroll);
    m_pendingPreroll = {};
    cancelled(false);
}

void VirtualClockPlayer::play()
{
    if (m_playing)
        return;
    if (std::isfinite(m_duration) && m_base >= m_duration) {
        // Nothing left to play: the item has already ended.
        return;
    }
    m_playing = true;
    m_startedAt = m_clock.now();
    m_timer = m_clock.every(0.1, [this] { tick(); });
}

void VirtualClockPlayer::pause()
{
    if (!m_playing)
        return;
    // Read while m_playing is still true: once it is false, time() returns the old m_base and the
    // elapsed part would be lost.
    m_base = time();
    m_playing = false;
    m_timer.reset();
}

void VirtualClockPlayer::playAt(double itemTime, std::int64_t)
{
    // Without the pause, play would return at once on a running player.
    pause();
    seek(itemTime, 0, 0);
    play();
}

void VirtualClockPlayer::setPlaybackRate(double rate)
{
    if (!(rate > 0) || !std::isfinite(rate))
        return;
    // Banks the time at the old rate first. After 4 s at rate 1, switching to 2 continues from 4;
    // otherwise those seconds would count double and jump to 8.
    m_base = time();
    m_startedAt = m_clock.now();
    m_rate = rate;
}

void VirtualClockPlayer::tick()
{
    const double t = time();
    Q_EMIT timeChanged(t);
    if (m_playing && std::isfinite(m_duration) && t >= m_duration) {
        pause();
        Q_EMIT ended();
    }
}

} // namespace glyphory::preview
