#pragma once

// The asynchronous generator behind async_core::AsyncGenerator<T>: starts at
// its consumer's first `co_await begin()`, runs until each `co_yield`, and
// carries its task's identity across its own awaits like a task does; each
// step works for the task that awaits it (the consumer), whichever task
// created the stream. Dropping it closes it where it stands (its locals are
// destroyed: RAII releases what it holds). Dropped while it is inside one of
// its own awaits (a step still running), it destroys itself at its next
// suspension instead and resumes nobody.

#include "src/infrastructure/async_core/detail/frame_identity.h"

#include <coroutine>
#include <exception>
#include <iterator>
#include <memory>
#include <utility>

namespace async_core::detail {

template <class T>
class BasicGenerator;

template <class T>
class GeneratorPromise final : public FrameIdentity {
public:
    // Gives control back to the consumer; on resumption the frame's task is current again.
    struct YieldAwaiter {
        GeneratorPromise* promise;
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> self) const noexcept {
            promise->leave();
            promise->running = false;
            if (promise->abandoned()) {
                self.destroy();  // its stream is gone: nobody waits for this step
                return std::noop_coroutine();
            }
            return promise->consumer ? promise->consumer : std::noop_coroutine();
        }
        void await_resume() const noexcept { promise->enter(); }
    };

    BasicGenerator<T> get_return_object() noexcept;

    // Lazy start: nothing runs before the consumer asks for the first value.
    auto initial_suspend() noexcept {
        struct Start {
            GeneratorPromise* promise;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<>) const noexcept {}
            void await_resume() const noexcept { promise->enter(); }
        };
        return Start{this};
    }
    YieldAwaiter final_suspend() noexcept {
        value_ = nullptr;
        return YieldAwaiter{this};
    }
    YieldAwaiter yield_value(T& value) noexcept {
        value_ = std::addressof(value);
        return YieldAwaiter{this};
    }
    YieldAwaiter yield_value(T&& value) noexcept {
        value_ = std::addressof(value);
        return YieldAwaiter{this};
    }
    void unhandled_exception() noexcept { error_ = std::current_exception(); }
    void return_void() noexcept {}

    bool finished() const noexcept { return value_ == nullptr; }
    T& value() const noexcept { return *value_; }
    void rethrow_if_failed() {
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

    // The consumer's step: resumes the frame as work of the consumer's task.
    std::coroutine_handle<> step(std::coroutine_handle<> awaiting) {
        consumer = awaiting;
        running = true;
        this->work_for_current_task();
        return std::coroutine_handle<GeneratorPromise>::from_promise(*this);
    }

    std::coroutine_handle<> consumer;
    // Between a step's start and the frame's next yield (or end).
    bool running = false;

private:
    T* value_ = nullptr;
    std::exception_ptr error_;
};

template <class T>
class GeneratorIterator {
public:
    using handle_type = std::coroutine_handle<GeneratorPromise<T>>;
    using iterator_category = std::input_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = T;
    using reference = T&;
    using pointer = T*;

    explicit GeneratorIterator(handle_type h = {}) noexcept : h_(h) {}

    // co_await ++it: resumes the generator until its next value (or its end,
    // after which `it` equals end(); an error of the generator is raised here).
    auto operator++() noexcept {
        struct Advance : BorrowsItsSource {  // refers to the iterator
            GeneratorIterator& it;
            bool await_ready() const noexcept { return !it.h_; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> consumer) const {
                return it.h_.promise().step(consumer);
            }
            GeneratorIterator& await_resume() const {
                if (it.h_ && it.h_.promise().finished()) {
                    auto h = std::exchange(it.h_, {});
                    h.promise().rethrow_if_failed();
                }
                return it;
            }
        };
        return Advance{{}, *this};
    }

    T& operator*() const noexcept { return h_.promise().value(); }
    bool operator==(const GeneratorIterator& other) const noexcept { return h_ == other.h_; }

private:
    handle_type h_;
};

template <class T>
class BasicGenerator {
public:
    using promise_type = GeneratorPromise<T>;
    using iterator = GeneratorIterator<T>;

    BasicGenerator() noexcept = default;
    explicit BasicGenerator(std::coroutine_handle<promise_type> h) noexcept : h_(h) {}
    BasicGenerator(BasicGenerator&& other) noexcept : h_(std::exchange(other.h_, {})) {}
    BasicGenerator& operator=(BasicGenerator&& other) noexcept {
        if (this != &other) {
            release();
            h_ = std::exchange(other.h_, {});
        }
        return *this;
    }
    BasicGenerator(const BasicGenerator&) = delete;
    BasicGenerator& operator=(const BasicGenerator&) = delete;
    ~BasicGenerator() { release(); }

    // co_await gen.begin(): starts the generator and waits for its first value.
    auto begin() noexcept {
        struct Begin : BorrowsItsSource {  // refers to the stream's frame
            std::coroutine_handle<promise_type> h;
            bool await_ready() const noexcept { return !h; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> consumer) const {
                return h.promise().step(consumer);
            }
            iterator await_resume() const {
                if (!h) return iterator();
                if (h.promise().finished()) {
                    h.promise().rethrow_if_failed();
                    return iterator();
                }
                return iterator(h);
            }
        };
        return Begin{{}, h_};
    }
    iterator end() noexcept { return iterator(); }

private:
    // A frame between yields is destroyed now; one inside its own await ends at its next suspension.
    void release() noexcept {
        if (!h_) return;
        auto h = std::exchange(h_, {});
        if (h.promise().running)
            h.promise().abandon();
        else
            h.destroy();
    }

    std::coroutine_handle<promise_type> h_;
};

template <class T>
BasicGenerator<T> GeneratorPromise<T>::get_return_object() noexcept {
    return BasicGenerator<T>(std::coroutine_handle<GeneratorPromise>::from_promise(*this));
}

}  // namespace async_core::detail
