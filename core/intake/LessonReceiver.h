#pragma once
// The main-thread front of the lesson intake. It owns the upload worker and runs it on its own
// serial executor (one worker thread), hands it the upload messages, runs the repair pass 3 s
// after the previous pass ended, and turns what the worker reports into link messages, signals
// and the onReceived callback, all on the main thread.
//
// Threads: create, call and destroy on the main thread. The caller hands upload messages over
// one at a time and waits for each returned future before the next, so they are handled in
// arrival order. The destructor waits for the worker's running step, serving the main thread's
// events meanwhile (the worker may be waiting for the main thread).

#include "core/storage/LessonIntakeQuiesce.h"
#include "core/wire/LinkMessage.h"

#include <QFuture>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace glyphory {

class LinkManager;
class LessonReceiveWorker;
class Clock;
class Defaults;
class ExportActivityCenter;
class MountTable;
class ReceiveBuffers;

class LessonReceiver final : public QObject, public LessonIntakeQuiesce {
    Q_OBJECT

public:
    // How the receiver reaches the link: a send of one message, and the connection state.
    struct Link {
        std::function<void(MessageType, Bytes)> send;
        std::function<bool()> connected;
        // Where the payloads of handled messages go back for later frames to be received into;
        // none: they are freed.
        std::shared_ptr<ReceiveBuffers> receiveBuffers = {};
    };
    struct Options {
        std::function<bool()> readMoving; // whether lessons are being moved; never when none
        double repairPassEvery = 3.0; // seconds between repair passes; 0 runs none
        // The activity list that shows each upload as the row "ipad:<LESSON-ID>": its progress,
        // its arrival and its failure. None: the uploads show nowhere. Not owned; it must
        // outlive the receiver.
        ExportActivityCenter* activity = nullptr;
    };

    // The link session's public interface: send() and state().
    static Link linkOf(LinkManager& link);

    // What the receiver reads of this computer: the clock, the settings that hold the lessons
    // folder and its drive, and the mounts. Not owned; they must outlive the receiver.
    struct Environment {
        const Clock& clock;
        const Defaults& defaults;
        const MountTable& table;
    };

    LessonReceiver(Link link, Environment environment, Options options, QObject* parent = nullptr);
    ~LessonReceiver() override;

    // Called on the main thread with the library URL of each lesson that arrived.
    std::function<void(const std::filesystem::path&)> onReceived;

    // Whether `type` is one of the upload kinds this receiver takes.
    static bool handles(MessageType type);
    // Hands one upload message to the worker; the future ends when it has been handled.
    QFuture<void> handle(LinkMessage message);
    // Hands a run of upload messages to the worker in one step, handled in order; the future
    // ends when the last has been handled.
    QFuture<void> handle(std::vector<LinkMessage> messages);
    // Asks the tablet for one file of a library lesson again (the export service's request).
    QFuture<void> requestMediaResend(std::filesystem::path bundle, std::string path);
    // One repair pass now, on the worker.
    QFuture<void> scanLibrary();

    // LessonIntakeQuiesce, for a lessons move: from the call on no lesson is committed into the
    // lessons folder (a completion that gets there is refused with MacStorage::movingText); the
    // task ends once the worker's step under way, a commit included, has ended.
    QCoro::Task<void> quiesce() override;
    void resume() override;

Q_SIGNALS:
    void receiveProgress(const QString& lessonID, const QString& name, qint64 bytes, qint64 total);
    void lessonArrived(const QString& lessonID, const QString& url, const QString& title);
    void receiveFailed(const QString& lessonID, const QString& message);
    void eventLine(const QString& line);

private:
    class Events;
    template<class F> QFuture<void> onWorker(F&& work);
    void scheduleRepairPass();

    Link m_link;
    Options m_options;
    std::unique_ptr<Events> m_events;
    std::unique_ptr<LessonReceiveWorker> m_worker;
    QThreadPool m_pool;
    QTimer m_repairTimer;
    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
};

} // namespace glyphory
