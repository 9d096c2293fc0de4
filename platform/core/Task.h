// A move-only piece of work without arguments, as handed to the main queue, its timers and the worker pool.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace cvii::platform {

class Task;

// A callable a Task can hold: invocable without arguments, and not a Task itself (that is a move).
template <class F>
concept TaskCallable = !std::is_same_v<std::decay_t<F>, Task> && std::is_invocable_v<std::decay_t<F>&>;

// Holds any callable that takes no arguments (its result is ignored). Unlike std::function it accepts callables
// that can only be moved, so work can own what it carries (a Result, a descriptor, a unique_ptr).
class Task {
public:
    Task() = default;

    template <TaskCallable F>
    Task(F&& callable) // NOLINT(google-explicit-constructor, bugprone-forwarding-reference-overload)
        : callable_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(callable)))
    {
    }

    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() = default;

    // True when the task holds a callable.
    explicit operator bool() const noexcept { return callable_ != nullptr; }

    // Runs the callable; it may run more than once (a repeating timer). Precondition: the task is not empty.
    void operator()() { callable_->call(); }

private:
    struct Callable {
        Callable() = default;
        Callable(const Callable&) = delete;
        Callable& operator=(const Callable&) = delete;
        virtual ~Callable() = default;
        virtual void call() = 0;
    };

    template <class F>
    struct Holder final : Callable {
        explicit Holder(F&& f)
            : function(std::move(f))
        {
        }
        explicit Holder(const F& f)
            : function(f)
        {
        }
        void call() override { std::invoke(function); }
        F function;
    };

    std::unique_ptr<Callable> callable_;
};

} // namespace cvii::platform
