/*
 * Runs the upload worker on a thread of its own and links it to the receiver's thread. Incoming
 * lesson messages are moved into tasks on a one-thread pool, so they are handled in the order they
 * were handed over, and their payload buffers are given back afterwards. The worker's reports
 * return as queued calls, which send replies over the link, update the activity display and emit
 * signals. A timer starts repair passes on the same pool. Before lessons are moved, quiesce() must
 * be awaited; resume() allows commits again.
 */
#include "core/intake/LessonReceiver.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/intake/IntakeEvents.h"
#include "core/intake/LessonReceiveWorker.h"
#include "core/link/session/LinkManager.h"
#include "core/wire/ReceiveBuffers.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace glyphory {

namespace {

template<class Payload> Bytes encoded(const Payload& payload)
{
    const std::string text = json::encodeCompact(payload);
    return Bytes(text.begin(), text.end());
}

QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// Hands the worker's reports to the main thread in the order they were made.
class LessonReceiver::Events final : public IntakeEvents {
public:
    explicit Events(LessonReceiver& receiver)
        : m_receiver(receiver)
    { }

    void sendResumeInfo(const LessonResumeInfoPayload& payload) override
    {
        // The payload is encoded while the capture is built, on the calling thread, so the queued
        // call owns its bytes and needs nothing from the worker.
        post([r = &m_receiver, body = encoded(payload)] {
            r->m_link.send(MessageType::lessonResumeInfo, body);
        });
    }
    void sendReceived(const LessonReceivedPayload& payload) override
    {
        post([r = &m_receiver, body = encoded(payload)] {
            r->m_link.send(MessageType::lessonReceived, body);
        });
    }
    bool linkConnected() override
    {
        // A blocking queued call to the thread it is made from would wait for itself forever, so
        // that case reads the link directly.
        if (QThread::currentThread() == m_receiver.thread())
            return m_receiver.m_link.connected();
        // During shutdown the answer is simply "not connected", which avoids starting another wait
        // on the receiver's thread.
        if (*m_receiver.m_stopping)
            return false;
        bool connected = false;
        QMetaObject::invokeMethod(
            &m_receiver, [&] { connected = m_receiver.m_link.connected(); }, Qt::BlockingQueuedConnection);
        return connected;
    }
    void receiveProgress(
        const Uuid& id, const std::string& name, std::int64_t bytes, std::int64_t total) override
    {
        // Captured by value, because the name refers to a manifest entry the worker may change or
        // erase before this runs.
        post([r = &m_receiver, id, name, bytes, total] {
            if (auto* activity = r->m_options.activity)
                activity->updateLessonReceive(id, name, bytes, total);
            Q_EMIT r->receiveProgress(qtext(id.toString()), qtext(name), bytes, total);
        });
    }
    void receiveFinished(
        const Uuid& id, const std::filesystem::path& url, const std::optional<std::string>& title) override
    {
        post([r = &m_receiver, id, url, title] {
            if (auto* activity = r->m_options.activity)
                activity->finishLessonReceive(id, url.string(), title);
            Q_EMIT r->lessonArrived(qtext(id.toString()), QString::fromStdString(url.string()),
                qtext(title.value_or(std::string())));
            if (r->onReceived)
                r->onReceived(url);
        });
    }
    void receiveFailed(const Uuid& id, const std::string& message) override
    {
        post([r = &m_receiver, id, message] {
            if (auto* activity = r->m_options.activity)
                activity->failLessonReceive(id, message);
            Q_EMIT r->receiveFailed(qtext(id.toString()), qtext(message));
        });
    }
    void note(const std::string& line) override
    {
        post([r = &m_receiver, line = qtext(line)] { Q_EMIT r->eventLine(line); });
    }

private:
    // Queued calls with one receiver run in posting order on its thread. Qt discards those still
    // pending when the receiver is destroyed, so the raw pointer they hold is not used afterwards.
    template<class F> void post(F&& f)
    {
        QMetaObject::invokeMethod(&m_receiver, std::forward<F>(f), Qt::QueuedConnection);
    }
    LessonReceiver& m_receiver;
};

// Both callbacks hold the manager by reference, so it must outlive the receiver that uses this
// link.
LessonReceiver::Link LessonReceiver::linkOf(LinkManager& link)
{
    return Link {
        [&link](MessageType type, Bytes body) { link.sendData(type, std::move(body)); },
        [&link] { return link.state() == LinkState::connected; },
        link.receiveBuffers(),
    };
}

LessonReceiver::LessonReceiver(Link link, Environment environment, Options options, QObject* parent)
    : QObject(parent)
    , m_link(std::move(link))
    , m_options(std::move(options))
    , m_events(std::make_unique<Events>(*this))
{
    auto readMoving = m_options.readMoving ? m_options.readMoving : [] { return false; };
    m_worker = std::make_unique<LessonReceiveWorker>(
        *m_events, std::move(readMoving), environment.clock, environment.defaults, environment.table);
    // One thread, kept for the run: the worker's steps run one after another.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
    // Single shot, and armed again only when a pass has finished, so a slow scan never piles up
    // further passes behind it.
    m_repairTimer.setSingleShot(true);
    connect(&m_repairTimer, &QTimer::timeout, this,
        [this] { scanLibrary().then(this, [this] { scheduleRepairPass(); }); });
    // The sweep first, then the first repair pass.
    onWorker([w = m_worker.get()] { w->start(); });
    // The zero delay fires from the event loop, after construction, so the pass queues behind the
    // sweep. An interval of zero or less turns the timed passes off.
    if (m_options.repairPassEvery > 0)
        m_repairTimer.start(0);
}

LessonReceiver::~LessonReceiver()
{
    *m_stopping = true;
    m_repairTimer.stop();
    // Drops tasks that have not started. The one under way cannot be cancelled and is waited for
    // below.
    m_pool.clear();
    // The running task may be blocked in linkConnected(), waiting for this thread. A plain wait
    // would deadlock, so events are processed between short waits of 10 ms.
    while (!m_pool.waitForDone(10))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

template<class F> QFuture<void> LessonReceiver::onWorker(F&& work)
{
    return QtConcurrent::run(&m_pool, std::forward<F>(work));
}

void LessonReceiver::scheduleRepairPass()
{
    // The interval is in seconds and the timer takes milliseconds: 30 becomes 30000.
    if (!*m_stopping && m_options.repairPassEvery > 0)
        m_repairTimer.start(static_cast<int>(m_options.repairPassEvery * 1000));
}

bool LessonReceiver::handles(MessageType type)
{
    return type == MessageType::lessonResumeQuery || type == MessageType::lessonChunk
        || type == MessageType::lessonComplete;
}

QFuture<void> LessonReceiver::handle(LinkMessage message)
{
    return onWorker([w = m_worker.get(), buffers = m_link.receiveBuffers, m = std::move(message)]() mutable {
        w->handle(m);
        if (buffers)
            buffers->giveBack(std::move(m.payload));
    });
}

QFuture<void> LessonReceiver::handle(std::vector<LinkMessage> messages)
{
    // The batch is one task, so no other step comes between its messages. Each buffer goes back
    // right after its message rather than when the whole batch is done.
    return onWorker(
        [w = m_worker.get(), buffers = m_link.receiveBuffers, ms = std::move(messages)]() mutable {
            for (LinkMessage& m : ms) {
                w->handle(m);
                if (buffers)
                    buffers->giveBack(std::move(m.payload));
            }
        });
}

QFuture<void> LessonReceiver::requestMediaResend(std::filesystem::path bundle, std::string path)
{
    return onWorker([w = m_worker.get(), bundle = std::move(bundle), path = std::move(path)] {
        // Asks with notify set, unlike the resend that a resume query starts.
        w->requestMediaResend(bundle, path, true);
    });
}

QFuture<void> LessonReceiver::scanLibrary()
{
    return onWorker([w = m_worker.get()] { w->scanLibrary(); });
}

QCoro::Task<void> LessonReceiver::quiesce()
{
    // The flag is set before the empty task is queued. A commit that misses the flag therefore
    // belongs to a step that ends before the wait does, and later ones are refused.
    m_worker->setQuiesced(true);
    // The worker runs one step at a time: this one runs once the step under way has ended.
    co_await onWorker([] {});
}

void LessonReceiver::resume()
{
    // Only lifts the block; a completion refused in the meantime is not run again from here.
    m_worker->setQuiesced(false);
}

} // namespace glyphory
