#include "core/link/crypto/LinkPins.h"

#include "core/link/crypto/LinkLabels.h"
#include "core/wire/LinkLog.h"

#include <QThreadPool>

#include <deque>
#include <mutex>

namespace glyphory {

namespace {
// A queued write: a pin of `key` under `account`, or with no account the removal of every pin.
struct Write {
    std::optional<std::string> account;
    Bytes key;
};
} // namespace

struct LinkPins::Book {
    explicit Book(LinkFileStore& s)
        : store(s)
    {
        worker.setMaxThreadCount(1);
        worker.setObjectName(QStringLiteral("studio.link.pins"));
    }
    ~Book() { worker.waitForDone(); }

    void queue(Write write)
    {
        {
            std::lock_guard guard(lock);
            pending.push_back(std::move(write));
        }
        // One thread runs the writes in the order queued; the book outlives them (see ~Book).
        worker.start([this] { runFirst(); });
    }

    void runFirst()
    {
        Write write;
        {
            std::lock_guard guard(lock);
            write = pending.front();
        }
        const std::string service(link::pinsService);
        if (write.account) {
            try {
                store.write(write.key, service, *write.account);
            } catch (const std::exception& e) {
                qCWarning(linkLog, "Link pin save failed: %s", e.what());
            }
        } else {
            try {
                store.remove(service);
            } catch (const std::exception& e) {
                qCWarning(linkLog, "Link pin removal failed: %s", e.what());
            }
        }
        // Taken off only once stored, so a lookup meanwhile still finds it here.
        std::lock_guard guard(lock);
        pending.pop_front();
    }

    LinkFileStore& store;
    std::mutex lock;
    std::deque<Write> pending; // guarded by lock; the front one may be running
    QThreadPool worker;
};

LinkPins::LinkPins(LinkFileStore& store)
    : m_book(std::make_shared<Book>(store))
{ }

std::optional<Bytes> LinkPins::pinnedKey(const std::string& account) const
{
    {
        std::lock_guard guard(m_book->lock);
        for (auto it = m_book->pending.rbegin(); it != m_book->pending.rend(); ++it) {
            if (!it->account)
                return std::nullopt;
            if (*it->account == account)
                return it->key;
        }
    }
    try {
        return m_book->store.read(std::string(link::pinsService), account);
    } catch (const std::exception& e) {
        qCWarning(linkLog, "Link pin lookup failed: %s", e.what());
        return std::nullopt;
    }
}

void LinkPins::pin(const Bytes& key, const std::string& account) const
{
    m_book->queue({ account, key });
}

void LinkPins::removeAll() const
{
    m_book->queue({ std::nullopt, {} });
}

void LinkPins::waitForWrites() const
{
    m_book->worker.waitForDone();
}

} // namespace glyphory
