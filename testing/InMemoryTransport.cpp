/*
 * Moves encoded frames from the queue of the sending end, through deliverOne(), to arrive() on the
 * peer, which decodes them into its incoming stream. Stopping either end empties both queues.
 * Locks are taken one after the other, never nested, and both streams are pushed to only after the
 * lock is released.
 */
#include "testing/InMemoryTransport.h"

#include <algorithm>
#include <utility>

namespace glyphory {

InMemoryTransport::Pair InMemoryTransport::makePair(std::uint64_t seed)
{
    std::shared_ptr<InMemoryTransport> a(new InMemoryTransport(seed));
    // The second end gets another seed so that the two do not draw the same faults: seed 1 becomes
    // 0x5deece66c here.
    std::shared_ptr<InMemoryTransport> b(new InMemoryTransport(seed ^ 0x5deece66dull));
    // The ends hold each other weakly, so the caller's pair alone keeps them alive and no
    // ownership cycle forms.
    a->m_peer = b;
    b->m_peer = a;
    return { a, b };
}

LinkState InMemoryTransport::state() const
{
    std::lock_guard guard(m_lock);
    return m_stopped ? LinkState::idle : LinkState::connected;
}

StrokeTransport::EventSink InMemoryTransport::eventSink() const
{
    std::lock_guard guard(m_lock);
    return m_sink;
}

void InMemoryTransport::setEventSink(EventSink sink)
{
    std::lock_guard guard(m_lock);
    m_sink = std::move(sink);
}

void InMemoryTransport::send(LinkMessage message)
{
    Bytes frame = FrameCodec::encode(message);
    std::lock_guard guard(m_lock);
    if (m_stopped)
        return;
    // Counted before the loss is drawn, so framesSent() includes the frames that framesLost()
    // reports.
    ++m_sent;
    if (std::bernoulli_distribution(m_faults.loss)(m_random)) {
        ++m_lost;
        return;
    }
    m_inFlight.push_back(std::move(frame));
}

void InMemoryTransport::stop()
{
    bool changed = false;
    std::shared_ptr<InMemoryTransport> peer;
    {
        std::lock_guard guard(m_lock);
        changed = !m_stopped;
        m_stopped = true;
        m_inFlight.clear();
        // A fresh decoder, so that part of a frame from before the stop cannot join the first
        // bytes after a restart.
        m_decoder = FrameDecoder();
        peer = m_peer.lock();
    }
    // The connection is gone both ways: what the peer had in flight never arrives.
    if (peer) {
        std::lock_guard guard(peer->m_lock);
        peer->m_inFlight.clear();
    }
    // A repeated stop() clears the queues again but announces no second idle.
    if (changed)
        m_states.push(LinkState::idle);
}

void InMemoryTransport::start()
{
    {
        std::lock_guard guard(m_lock);
        // The exchange yields the old value: false means the end was already running, and no state
        // is announced.
        if (!std::exchange(m_stopped, false))
            return;
    }
    m_states.push(LinkState::connected);
}

bool InMemoryTransport::stopped() const
{
    std::lock_guard guard(m_lock);
    return m_stopped;
}

void InMemoryTransport::setFaults(Faults faults)
{
    // The distributions that draw the faults are only defined for chances from 0 to 1.
    faults.loss = std::clamp(faults.loss, 0.0, 1.0);
    faults.reorder = std::clamp(faults.reorder, 0.0, 1.0);
    faults.reorderWindow = std::max<std::size_t>(faults.reorderWindow, 1);
    std::lock_guard guard(m_lock);
    m_faults = faults;
}

bool InMemoryTransport::deliverOne()
{
    Bytes frame;
    std::shared_ptr<InMemoryTransport> peer;
    {
        std::lock_guard guard(m_lock);
        if (m_inFlight.empty())
            return false;
        std::size_t index = 0;
        // With a window of 4 and 3 frames in flight the reach is 3, so a reordered delivery takes
        // index 1 or 2. The frames it passes over keep their order.
        const std::size_t reach = std::min(m_faults.reorderWindow, m_inFlight.size());
        if (reach > 1 && std::bernoulli_distribution(m_faults.reorder)(m_random))
            index = std::uniform_int_distribution<std::size_t>(1, reach - 1)(m_random);
        frame = std::move(m_inFlight[index]);
        m_inFlight.erase(m_inFlight.begin() + static_cast<std::ptrdiff_t>(index));
        peer = m_peer.lock();
    }
    // If the peer is gone the frame is dropped, yet the result is still true, so a loop that
    // delivers until false comes to its end.
    if (peer)
        peer->arrive(frame);
    return true;
}

void InMemoryTransport::arrive(const Bytes& frame)
{
    std::vector<LinkMessage> messages;
    bool failed = false;
    {
        std::lock_guard guard(m_lock);
        if (m_stopped)
            return;
        try {
            messages = m_decoder.append(frame);
        } catch (const FrameCodecError&) {
            messages.clear();
            failed = true;
        }
    }
    if (failed) {
        // As a socket would: bytes that are no frames end the connection.
        stop();
        return;
    }
    // Pushed outside the lock: a reader's notifier may call back into this transport.
    for (auto& message : messages)
        m_incoming.push(std::move(message));
}

std::size_t InMemoryTransport::inFlight() const
{
    std::lock_guard guard(m_lock);
    return m_inFlight.size();
}

std::vector<LinkMessage> InMemoryTransport::takeArrived()
{
    std::vector<LinkMessage> out;
    while (auto message = m_incoming.tryNext())
        out.push_back(std::move(*message));
    return out;
}

std::size_t InMemoryTransport::framesSent() const
{
    std::lock_guard guard(m_lock);
    return m_sent;
}

std::size_t InMemoryTransport::framesLost() const
{
    std::lock_guard guard(m_lock);
    return m_lost;
}

} // namespace glyphory
