#include "render/pipeline/CancelToken.h"

#include <atomic>
#include <vector>

namespace glyphory {

struct CancelToken::Registration::State {
    std::atomic<bool> cancelled { false };
    std::mutex runLock; // held while actions run, so a removal waits for a running action
    std::mutex lock; // guards actions and nextID
    std::map<uint64_t, std::function<void()>> actions;
    uint64_t nextID = 1;
    bool taken = false; // cancel() has taken its copy of the actions
};

CancelToken::CancelToken()
    : m_state(std::make_shared<Registration::State>())
{ }

void CancelToken::cancel()
{
    if (m_state->cancelled.exchange(true))
        return;
    std::lock_guard run(m_state->runLock);
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(m_state->lock);
        m_state->taken = true;
        for (auto& [id, action] : m_state->actions)
            actions.push_back(action);
    }
    for (auto& action : actions)
        action();
}

bool CancelToken::isCancelled() const
{
    return m_state->cancelled.load();
}

CancelToken::Registration CancelToken::onCancel(std::function<void()> action) const
{
    uint64_t id = 0;
    bool missed = false;
    {
        std::lock_guard lock(m_state->lock);
        id = m_state->nextID++;
        missed = m_state->taken;
        if (!missed)
            m_state->actions.emplace(id, action);
    }
    // A cancel that already took its copy of the actions cannot run this one: run it here.
    if (missed) {
        action();
        return {};
    }
    return Registration(m_state, id);
}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(other.m_id)
{ }

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = other.m_id;
    }
    return *this;
}

CancelToken::Registration::~Registration()
{
    reset();
}

void CancelToken::Registration::reset()
{
    if (!m_state)
        return;
    std::lock_guard run(m_state->runLock);
    std::lock_guard lock(m_state->lock);
    m_state->actions.erase(m_id);
    m_state.reset();
}

} // namespace glyphory
