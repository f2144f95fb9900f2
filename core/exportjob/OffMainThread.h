#pragma once
// Runs a blocking step of the export service on a pool thread (Qt's shared pool unless another
// is given) and hands back its value, or rethrows its exception, on the awaiting coroutine's
// (main) thread. The step must own what it reads: it touches no service state.

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

namespace glyphory::exportservice {

template<class T> struct Attempt {
    std::optional<T> value;
    std::exception_ptr error;
};
template<> struct Attempt<void> {
    std::exception_ptr error;
};

// Built outside the coroutine: g++ 12 mishandles temporaries inside co_await expressions.
template<class F, class R = std::invoke_result_t<F&>>
QFuture<Attempt<R>> startOffMain(F work, QThreadPool* pool = QThreadPool::globalInstance())
{
    return QtConcurrent::run(pool, [work = std::move(work)]() mutable -> Attempt<R> {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                return {};
            } else {
                return { std::optional<R>(work()), nullptr };
            }
        } catch (...) {
            if constexpr (std::is_void_v<R>)
                return { std::current_exception() };
            else
                return { std::nullopt, std::current_exception() };
        }
    });
}

template<class F, class R = std::invoke_result_t<F&>>
QCoro::Task<R> offMainThread(F work, QThreadPool* pool = QThreadPool::globalInstance())
{
    QFuture<Attempt<R>> future = startOffMain(std::move(work), pool);
    Attempt<R> attempt = co_await future;
    if (attempt.error)
        std::rethrow_exception(attempt.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*attempt.value);
}

// Runs a step whose failure is only reported: answers its sentence, none when it succeeded.
template<class F> QCoro::Task<std::optional<std::string>> failureOffMainThread(F work)
{
    QCoro::Task<std::optional<std::string>> running
        = offMainThread([work = std::move(work)]() mutable -> std::optional<std::string> {
              try {
                  work();
              } catch (const std::exception& e) {
                  return std::string(e.what());
              }
              return std::nullopt;
          });
    co_return co_await std::move(running);
}

} // namespace glyphory::exportservice
