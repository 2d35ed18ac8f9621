#pragma once

#include "support/Error.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelvark {

// How an awaited operation ended: with its value, cancelled, or with an error whose text
// is ready for a status line. Callers branch on it instead of catching.
template<typename T> struct TaskOutcome {
    enum class Kind { Value, Cancelled, Failed };

    Kind kind = Kind::Cancelled;
    std::optional<T> value;
    // describeError() of the failure; empty unless Failed.
    QString error;
    std::exception_ptr exception;

    bool succeeded() const { return kind == Kind::Value; }
    bool cancelled() const { return kind == Kind::Cancelled; }
    bool failed() const { return kind == Kind::Failed; }
};

// What an operation without a value gives on success.
struct Done {
    friend bool operator==(Done, Done) = default;
};

namespace detail {

template<typename T> TaskOutcome<T> failedOutcome(std::exception_ptr exception)
{
    TaskOutcome<T> outcome;
    try {
        std::rethrow_exception(exception);
    } catch (const CancellationError &) {
        return outcome;
    } catch (...) {
        outcome.kind = TaskOutcome<T>::Kind::Failed;
        outcome.error = describeCurrentException();
        outcome.exception = exception;
    }
    return outcome;
}

} // namespace detail

// Awaits the task and gives its outcome; never throws.
template<typename T>
QCoro::Task<TaskOutcome<std::conditional_t<std::is_void_v<T>, Done, T>>> outcomeOf(QCoro::Task<T> task)
{
    using Value = std::conditional_t<std::is_void_v<T>, Done, T>;
    std::exception_ptr failure;
    std::optional<Value> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            value = Done {};
        } else {
            value = co_await std::move(task);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return detail::failedOutcome<Value>(failure);
    TaskOutcome<Value> outcome;
    outcome.kind = TaskOutcome<Value>::Kind::Value;
    outcome.value = std::move(value);
    co_return outcome;
}

} // namespace kelvark
