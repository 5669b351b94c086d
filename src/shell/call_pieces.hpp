#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivell::shell {

// The pieces of the window's long calls, held until the call's invoke says how many
// it sent. A call whose invoke never comes (the page went away in the middle of a
// call, a script that sends pieces only) is let go once no piece of it has come for
// `idle_limit`; a reload of the page lets go of them all (clear()).
class CallPieces {
public:
    using Clock = std::chrono::steady_clock;

    // `limit`: the bytes held for all calls together; a call that would pass it holds
    // nothing more and is refused at its invoke.
    explicit CallPieces(std::size_t limit, std::chrono::milliseconds idle_limit = std::chrono::seconds(60))
        : limit_(limit), idle_limit_(idle_limit) {}

    // One piece (UTF-8) of call `id`, arriving at `now`.
    void add(double id, std::string_view piece, Clock::time_point now);

    // The call's whole text when exactly `parts` pieces came and none was refused; none
    // otherwise. The call's pieces are let go either way.
    std::optional<std::string> take(double id, int parts);

    // Lets go of every call that got no piece within `idle_limit` before `now`, and
    // answers how many bytes that freed.
    std::size_t expire(Clock::time_point now);

    // Lets go of every call (the page reloaded), answering the bytes freed.
    std::size_t clear();

    bool holds(double id) const { return calls_.contains(id); }
    bool empty() const { return calls_.empty(); }
    std::size_t bytes() const { return bytes_; }
    std::size_t calls() const { return calls_.size(); }

private:
    struct Call {
        std::string text;
        int count = 0;
        bool overflow = false;
        Clock::time_point last;
    };

    std::size_t limit_;
    std::chrono::milliseconds idle_limit_;
    std::map<double, Call> calls_;
    std::size_t bytes_ = 0;
};

}  // namespace tarnivell::shell
