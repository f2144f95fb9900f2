#pragma once
// The meeting point of a render's frame producers and its one in-order writer.
//
// Producers compose frames in parallel and deliver each result under its frame index; the
// writer takes results strictly in frame order and waits for a missing one. The exchange also
// carries the render's first failure and its cancellation to whoever waits: once either is
// recorded, a take of a frame without a stored result answers none at once.
//
// Pacing: one AsyncGate per producer, each with d permits at start (the depth). The producer of
// frame k acquires gate k mod n before composing it; the writer signals gate i mod n after
// appending frame i. So each producer has at most d frames in flight, and at most n × d frames
// (with their pixel buffers) exist between the producers and the writer at any time.
//
// Threads: every operation may be called from any thread. Each object has its own lock, held
// only to change its fields, never while anybody waits or is woken, and never two at once.

#include "render/pipeline/FrameResult.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace glyphory {

class AsyncGate {
public:
    explicit AsyncGate(int64_t permits = 1)
        : m_permits(permits)
    { }
    AsyncGate(const AsyncGate&) = delete;
    AsyncGate& operator=(const AsyncGate&) = delete;

    // Takes a permit, waiting (first come, first served) while there is none.
    void acquire();
    // Returns a permit: the longest-waiting acquirer gets it, else the count grows.
    void signal();

    int64_t permits() const;
    // Acquirers still waiting for a permit.
    size_t waiterCount() const;

private:
    mutable std::mutex m_lock; // guards the fields below
    std::condition_variable m_changed;
    int64_t m_permits;
    uint64_t m_nextTicket = 0; // tickets of acquirers, in arrival order
    uint64_t m_servedTicket = 0; // tickets below this one hold a permit
};

class FrameExchange {
public:
    // n gates with `depth` permits each (n ≥ 0; the pipeline always makes at least one).
    explicit FrameExchange(int64_t gateCount, int64_t depth = 1);
    FrameExchange(const FrameExchange&) = delete;
    FrameExchange& operator=(const FrameExchange&) = delete;

    // The writer, one frame at a time in frame order: the frame's result, waiting until it is
    // delivered; none once the render failed or was cancelled and the frame was not delivered.
    std::optional<FrameResult> take(int64_t frame);
    // A producer, once per frame it composed. Works in every state.
    void deliver(FrameResult result, int64_t frame);
    // Keeps the first failure only; wakes the waiting writer with none.
    void fail(std::exception_ptr error);
    // Marks the render cancelled; wakes the waiting writer with none. Harmless twice.
    void cancel();
    // Signals every gate `count` times, so no producer stays asleep on a gate once the render
    // is ending.
    void releasePermits(int64_t count);

    std::exception_ptr failure() const;
    bool isCancelled() const;
    AsyncGate& gate(int64_t index) { return *m_gates[size_t(index)]; }
    int64_t gateCount() const { return int64_t(m_gates.size()); }
    // Results delivered and not yet taken.
    size_t storedCount() const;

private:
    mutable std::mutex m_lock; // guards m_results, m_waiting, m_failure, m_cancelled
    std::condition_variable m_changed;
    std::map<int64_t, FrameResult> m_results;
    std::optional<int64_t> m_waiting; // the frame the writer waits for
    std::exception_ptr m_failure;
    bool m_cancelled = false;
    // Fixed at creation, so read without the lock.
    const std::vector<std::unique_ptr<AsyncGate>> m_gates;
};

} // namespace glyphory
