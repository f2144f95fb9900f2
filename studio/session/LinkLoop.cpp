/*
 * Moves messages from the link either to the upload function or through a queue to dispatch and
 * rename. `read` takes messages until an upload starts or none is left, then calls `drain`, which
 * empties the queue until a rename holds it. The end of an upload calls `read` again, and the end
 * of a rename calls `drain`.
 */
#include "studio/session/LinkLoop.h"

#include "core/intake/LessonReceiver.h"
#include "core/link/session/LinkManager.h"

namespace glyphory {

LinkLoop::LinkLoop(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
{
    connect(&m_parts.link, &LinkManager::messagesReceived, this, &LinkLoop::read);
    connect(&m_uploadWatcher, &QFutureWatcher<void>::finished, this, [this] {
        m_uploading = false;
        read();
    });
    // Messages that arrived before the loop was there.
    QMetaObject::invokeMethod(this, &LinkLoop::read, Qt::QueuedConnection);
}

LinkLoop::~LinkLoop()
{
    *m_alive = false;
    disconnect(&m_uploadWatcher, nullptr, this, nullptr);
}

void LinkLoop::read()
{
    while (!m_uploading) {
        auto message = m_parts.link.takeReceived();
        if (!message)
            break;
        if (LessonReceiver::handles(message->type)) {
            m_uploading = true;
            m_uploadWatcher.setFuture(m_parts.upload(std::move(*message)));
            break;
        }
        // Stamped here and not at dispatch, so a message that waits behind a rename keeps its
        // arrival time.
        m_queue.push_back({ std::move(*message), m_parts.stamp() });
    }
    drain();
}

void LinkLoop::drain()
{
    // A dispatch that ends in a read (a nested event loop) must not start a second drain.
    if (m_draining)
        return;
    m_draining = true;
    while (!m_holding && !m_queue.empty()) {
        // Taken off the queue before dispatch, because a nested `read` may append to the queue
        // meanwhile.
        Queued next = std::move(m_queue.front());
        m_queue.pop_front();
        if (next.message.type == MessageType::lessonTitle) {
            // Set before the rename starts: one that finishes at once clears it again, its own
            // `drain` returns because of `m_draining`, and this loop carries on.
            m_holding = true;
            runRename(std::move(next.message), m_alive);
            continue;
        }
        m_parts.dispatch(next.message, next.stamp);
    }
    m_draining = false;
}

QCoro::Task<void> LinkLoop::runRename(LinkMessage message, std::shared_ptr<bool> alive)
{
    // `alive` is the coroutine's own copy, so it can still be read after the loop is destroyed;
    // members may be touched only after that test.
    co_await m_parts.rename(std::move(message));
    if (!*alive)
        co_return;
    m_holding = false;
    drain();
}

} // namespace glyphory
