#pragma once
// One cancellation flag shared by every stage of a job. Stages poll isCancelled() before each
// unit of work; stages that sleep (on a gate, a frame, a selfie image, an encoder) register an
// action that wakes them, so a cancel reaches a job wherever it waits.
//
// Copies share one flag. cancel() may come from any thread, any number of times; the actions
// run once, on the cancelling thread, after the flag is set. An action must not register or
// remove actions itself.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace glyphory {

class CancelToken {
public:
    CancelToken();

    void cancel();
    bool isCancelled() const;

    // Removes its action when destroyed, waiting for a run of it already under way.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        ~Registration();
        void reset();

    private:
        friend class CancelToken;
        struct State;
        Registration(std::shared_ptr<State> state, uint64_t id)
            : m_state(std::move(state))
            , m_id(id)
        { }
        std::shared_ptr<State> m_state;
        uint64_t m_id = 0;
    };

    // Runs `action` on cancel; at once (on this thread) when already cancelled.
    [[nodiscard]] Registration onCancel(std::function<void()> action) const;

private:
    std::shared_ptr<Registration::State> m_state;
};

} // namespace glyphory
