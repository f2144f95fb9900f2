#pragma once
// Runs a coroutine to its end on a nested event loop and hands back its result or rethrows its
// exception (QCoro::waitFor alone would wait forever on a task that throws).

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace glyphory::test {

// A task's exception, carried out of the coroutine (a Task cannot return exception_ptr itself).
struct Outcome {
    std::exception_ptr error;
};

template<class T, class Result> QCoro::Task<Outcome> settle(QCoro::Task<T> task, Result* result)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            result->emplace(co_await std::move(task));
    } catch (...) {
        co_return Outcome { std::current_exception() };
    }
    co_return Outcome {};
}

inline void run(QCoro::Task<void> task)
{
    const Outcome outcome = QCoro::waitFor(settle(std::move(task), static_cast<void*>(nullptr)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

template<class T> T run(QCoro::Task<T> task)
{
    std::optional<T> result;
    const Outcome outcome = QCoro::waitFor(settle(std::move(task), &result));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*result);
}

} // namespace glyphory::test
