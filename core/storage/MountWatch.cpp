#include "core/storage/MountWatch.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace glyphory {

MountWatch::MountWatch(QObject* parent)
    : QObject(parent)
    , m_fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC))
{
    if (m_fd < 0)
        return;
    // The change mark is cleared by the poll that reports it, so one signal per change.
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Exception);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &MountWatch::changed);
}

MountWatch::~MountWatch()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace glyphory
