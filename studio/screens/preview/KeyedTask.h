#pragma once
// A screen task with an identity: restarting it under a new key (or cancelling it) makes every
// result still on its way stale, and a stale result is dropped on arrival instead of applied.
// The work itself runs on Qt's global pool and always runs to its end; only its answer is
// thrown away. The caller adds its own checks (another lesson opened) inside `apply`.
//
// Main thread: restart, cancel and run are called there and `apply` runs there, through a
// watcher owned by `context`, so nothing is applied once the context is gone.

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace glyphory::studio {

template<class Key> class KeyedTask final {
public:
    // True when `key` differs from the running key: the task starts afresh.
    bool restart(const Key& key)
    {
        if (m_key && *m_key == key)
            return false;
        m_key = key;
        ++m_generation;
        return true;
    }
    void cancel()
    {
        m_key.reset();
        ++m_generation;
    }
    const std::optional<Key>& key() const { return m_key; }
    std::uint64_t generation() const { return m_generation; }

    // Runs `work` off the main thread and hands its result to `apply` on the main thread,
    // unless the task restarted or was cancelled meanwhile.
    template<class Result>
    void run(QObject* context, std::function<Result()> work, std::function<void(Result)> apply)
    {
        auto* watcher = new QFutureWatcher<Result>(context);
        const std::uint64_t generation = m_generation;
        QObject::connect(watcher, &QFutureWatcherBase::finished, context,
            [this, watcher, generation, apply = std::move(apply)] {
                watcher->deleteLater();
                if (generation == m_generation)
                    apply(watcher->result());
            });
        watcher->setFuture(QtConcurrent::run(std::move(work)));
    }

private:
    std::optional<Key> m_key;
    std::uint64_t m_generation = 0;
};

} // namespace glyphory::studio
