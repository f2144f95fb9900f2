#include "core/link/transport/PeriodicCheck.h"

#include <QMetaObject>

namespace glyphory {

void PeriodicCheck::start()
{
    std::lock_guard lock(m_lock);
    m_running = true;
    scheduleLocked();
}

void PeriodicCheck::stop()
{
    std::lock_guard lock(m_lock);
    m_running = false;
    m_next.cancel();
}

void PeriodicCheck::scheduleLocked()
{
    m_next = m_clock.schedule(m_period, [this] {
        {
            std::lock_guard lock(m_lock);
            if (!m_running)
                return;
            scheduleLocked();
        }
        QMetaObject::invokeMethod(&m_owner, m_check);
    });
}

} // namespace glyphory
