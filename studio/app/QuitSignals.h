#pragma once
// SIGTERM and SIGINT as a Qt signal on the main thread, through a self-pipe: the handler only
// writes the signal's number to a socket, which the event loop reads. Only one instance may
// exist at a time (the handler has one pipe); the previous handlers come back when it goes.

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <memory>

namespace glyphory {

class QuitSignals final : public QObject {
    Q_OBJECT

public:
    // Throws Error when the pipe cannot be made or another instance exists.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

Q_SIGNALS:
    // SIGTERM or SIGINT arrived; one emission per delivered signal.
    void received(int signalNumber);

private:
    void readPipe();

    int m_fds[2] = { -1, -1 };
    struct sigaction m_previousTerm { };
    struct sigaction m_previousInt { };
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace glyphory
