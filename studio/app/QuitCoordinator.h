#pragma once
// The one way the application quits. Every request (Ctrl+Q, the tray's Quit, SIGTERM and SIGINT,
// the session manager, closing the window where no tray keeps the app) goes to requestQuit().
// With no recording running or stopping the application ends at once and nothing is logged.
// Otherwise the recording is stopped and saved first, but never for longer than 20 s: whichever
// comes first, the end of the stop or the time limit, ends the application, exactly once.
//
// Main thread only. The deferral and the callbacks must outlive the coordinator.

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace glyphory {

// What a quit waits for: the live session's recording.
class QuitDeferral {
public:
    virtual ~QuitDeferral() = default;
    // No recording runs and none is stopping.
    virtual bool isIdle() const = 0;
    // Stops the recording as the session's own Stop does, or waits for the stop already under
    // way; completes with whether the lesson's final state was saved (false with nothing to stop).
    virtual QCoro::Task<bool> stopForQuit() = 0;
};

class QuitCoordinator final : public QObject {
    Q_OBJECT

public:
    static constexpr double finalizeLimitSeconds = 20;

    struct Options {
        // Ends the process's event loop; called at most once.
        std::function<void()> terminate;
        // Completes after `seconds` on the monotonic clock.
        std::function<QCoro::Task<void>(double seconds)> sleep;
    };

    explicit QuitCoordinator(Options options, QObject* parent = nullptr);
    ~QuitCoordinator() override;

    // The session, once there is one; without it every quit is immediate.
    void setDeferral(QuitDeferral* deferral) { m_deferral = deferral; }

    // Quits now, or after the recording was finalized. A request while one waits changes nothing.
    void requestQuit();

    bool isWaiting() const { return m_replyPending; }
    bool hasTerminated() const { return m_terminated; }

    // Qt timers on the machine's monotonic clock.
    static std::function<QCoro::Task<void>(double)> systemSleep();

Q_SIGNALS:
    void waitingChanged();

private:
    QCoro::Task<void> finalize();
    QCoro::Task<void> limitTime();
    // Ends the application unless an answer was given already.
    void answer();
    void terminateOnce();

    Options m_options;
    QuitDeferral* m_deferral = nullptr;
    bool m_replyPending = false;
    bool m_terminated = false;
    // The waiting tasks may outlive the coordinator (a stop that never ends); they check this.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace glyphory
