#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarnivell::util {

enum class RecvError { timeout, disconnected };

template <class T>
class OneShotSender;

// A bounded channel for exactly one result, handed from a worker thread to a
// caller that waits with a time-out. When the caller has given up, a late
// result is dropped (send() returns false). Copies share one channel.
template <class T>
class OneShotChannel {
public:
    OneShotChannel() : state_(std::make_shared<State>()) {}

    // Delivers the result; false when one was already sent or the receiver gave up.
    bool send(T value) const {
        std::lock_guard lock(state_->mutex);
        if (state_->value || state_->closed || state_->abandoned) return false;
        state_->value.emplace(std::move(value));
        state_->cv.notify_all();
        return true;
    }

    // The sender will never deliver (its worker failed); wakes the receiver.
    void close() const {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->cv.notify_all();
    }

    // Waits up to `timeout`; tells a time-out from a sender that closed without result.
    template <class Rep, class Period>
    std::expected<T, RecvError> recv_timeout_or_error(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait_for(lock, timeout, [&] { return state_->value.has_value() || state_->closed; });
        if (state_->value) {
            T out = std::move(*state_->value);
            state_->value.reset();
            state_->abandoned = true;
            return out;
        }
        state_->abandoned = true;
        return std::unexpected(state_->closed ? RecvError::disconnected : RecvError::timeout);
    }

    template <class Rep, class Period>
    std::optional<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) const {
        auto r = recv_timeout_or_error(timeout);
        if (!r) return std::nullopt;
        return std::move(*r);
    }

    // A sender that closes the channel when it is destroyed without sending,
    // so the receiver learns at once that a worker ended abnormally.
    OneShotSender<T> sender() const { return OneShotSender<T>(*this); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> value;
        bool closed = false;
        bool abandoned = false;  // the receiver has returned
    };
    std::shared_ptr<State> state_;
};

template <class T>
class OneShotSender {
public:
    explicit OneShotSender(OneShotChannel<T> channel) : channel_(std::move(channel)) {}
    OneShotSender(OneShotSender&& other) noexcept : channel_(std::exchange(other.channel_, std::nullopt)) {}
    OneShotSender& operator=(OneShotSender&&) = delete;
    OneShotSender(const OneShotSender&) = delete;
    ~OneShotSender() {
        if (channel_) channel_->close();
    }

    bool send(T value) {
        if (!channel_) return false;
        const bool sent = channel_->send(std::move(value));
        channel_.reset();
        return sent;
    }

private:
    std::optional<OneShotChannel<T>> channel_;
};

}  // namespace tarnivell::util
