/*
 * Arms a repeating clock timer that hands a copied check to its owner's thread.
 */
#include "core/link/transport/PeriodicCheck.h"

#include <QMetaObject>

namespace glyphory {

void PeriodicCheck::start()
{
    m_runs = m_clock.every(
        m_period, [owner = &m_owner, check = m_check] { QMetaObject::invokeMethod(owner, check); });
}

} // namespace glyphory
