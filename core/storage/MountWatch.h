#pragma once
// Tells when this process's mount table changes (a drive mounted or unmounted), so the storage
// state can test the lessons drive again at once instead of on a poll. The kernel marks
// /proc/self/mountinfo with POLLPRI after every change; nothing is read.
//
// Main thread (or the thread the object lives on). Without /proc nothing is ever told.

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace glyphory {

class MountWatch final : public QObject {
    Q_OBJECT

public:
    explicit MountWatch(QObject* parent = nullptr);
    ~MountWatch() override;

Q_SIGNALS:
    void changed();

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace glyphory
