#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivell::shell {

// The most argument text one call of the window may carry (the headless runner
// takes lines of this much too).
inline constexpr std::size_t kCallArgumentLimit = std::size_t{512} * 1024 * 1024;
// What unfinished calls may hold beyond the largest of them: one long call (a
// recording handed over whole) goes through, while calls whose invoke never comes
// cannot pile up.
inline constexpr std::size_t kUnfinishedCallsSpare = std::size_t{64} * 1024 * 1024;

// The pieces of the window's long calls, held until the call's invoke says how many
// it sent. A call whose invoke never comes (the page went away in the middle of a
// call, a script that sends pieces only) is let go once no piece of it has come for
// `idle_limit`; a reload of the page lets go of them all (clear()).
class CallPieces {
public:
    using Clock = std::chrono::steady_clock;

    // Why a call's invoke is refused.
    enum class Refusal {
        incomplete,  // no pieces, or another count than its invoke names
        too_large,   // the call alone passed `call_limit`
        busy,        // other unfinished calls held `spare` beyond the largest
    };

    // `call_limit`: the bytes one call may hold; `spare`: what all calls together may
    // hold beyond the largest one. A piece past either holds nothing more of its call,
    // which is refused at its invoke.
    explicit CallPieces(std::size_t call_limit, std::size_t spare = kUnfinishedCallsSpare,
                        std::chrono::milliseconds idle_limit = std::chrono::seconds(60))
        : call_limit_(call_limit), spare_(spare), idle_limit_(idle_limit) {}

    // One piece (UTF-8) of call `id`, arriving at `now`.
    void add(double id, std::string_view piece, Clock::time_point now);

    // The call's whole text when exactly `parts` pieces came and none was refused; the
    // reason otherwise. The call's pieces are let go either way.
    std::expected<std::string, Refusal> take(double id, int parts);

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
        std::optional<Refusal> refused;
        Clock::time_point last;
    };

    // The most any call other than `id` holds.
    std::size_t largest_other(double id) const;

    std::size_t call_limit_;
    std::size_t spare_;
    std::chrono::milliseconds idle_limit_;
    std::map<double, Call> calls_;
    std::size_t bytes_ = 0;
};

}  // namespace tarnivell::shell
