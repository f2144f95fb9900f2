#pragma once
// The one reader of the link's received messages for the whole run. It splits the traffic in
// two: the upload kinds (LessonReceiver::handles) go to the intake one at a time, and no further
// message is taken from the link until the intake has finished one, so bulk data waits in the
// link, under its limit on unconsumed chunks. Every other message joins one queue, stamped with
// the session's `elapsed` at its arrival, which the dispatch drains in order; a lessonTitle
// holds the queue until its rename has finished (uploads keep flowing meanwhile).
//
// Main thread, like the link. The reader wakes on LinkManager::messagesReceived and on the end
// of an upload; nothing waits while idle. Destroying the loop stops reading; an upload or a
// rename still running finishes on its own and is forgotten.

#include "core/wire/LinkMessage.h"

#include <QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>

namespace glyphory {

class LinkManager;

class LinkLoop final : public QObject {
    Q_OBJECT
public:
    struct Parts {
        LinkManager& link;
        std::function<QFuture<void>(LinkMessage)> upload; // the intake; ends once handled
        std::function<void(const LinkMessage&, double stamp)> dispatch; // every other kind
        std::function<QCoro::Task<void>(LinkMessage)> rename; // lessonTitle
        std::function<double()> stamp; // the session's elapsed now
    };

    explicit LinkLoop(Parts parts, QObject* parent = nullptr);
    ~LinkLoop() override;

    // Messages taken from the link and not yet dispatched.
    std::size_t queued() const { return m_queue.size(); }
    bool uploading() const { return m_uploading; }
    bool holding() const { return m_holding; }

private:
    struct Queued {
        LinkMessage message;
        double stamp;
    };
    void read();
    void drain();
    QCoro::Task<void> runRename(LinkMessage message, std::shared_ptr<bool> alive);

    Parts m_parts;
    std::deque<Queued> m_queue;
    bool m_uploading = false;
    bool m_holding = false; // a rename runs
    bool m_draining = false;
    QFutureWatcher<void> m_uploadWatcher;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace glyphory
