/*
 * Gathers the pieces of long calls by id until take() hands out the joined text or the reason for
 * refusing it. bytes_ is kept equal to the sum of all held texts, so whatever adds or drops text
 * must adjust it too. Calls that are not taken leave through expire() or clear().
 */
#include "shell/call_pieces.hpp"

#include <algorithm>
#include <utility>

namespace tarnivell::shell {

void CallPieces::add(double id, std::string_view piece, Clock::time_point now) {
    Call& call = calls_[id];
    call.last = now;
    if (!call.refused) {
        // The spare test leaves out the largest call, this one counted at its grown size: beside
        // one call of 200 MiB, the others may together reach a spare of 64 MiB. The sum is at
        // least as large as what is subtracted, so it cannot wrap.
        const std::size_t grown = call.text.size() + piece.size();
        if (grown > call_limit_) {
            call.refused = Refusal::too_large;
        } else if (bytes_ + piece.size() - std::max(grown, largest_other(id)) > spare_) {
            call.refused = Refusal::busy;
        }
    }
    if (call.refused) {
        // The entry stays so that the closing invoke is refused, but holds no more bytes.
        bytes_ -= call.text.size();
        std::string().swap(call.text);
        return;
    }
    bytes_ += piece.size();
    call.text += piece;
    call.count += 1;
}

std::size_t CallPieces::largest_other(double id) const {
    std::size_t largest = 0;
    for (const auto& [other, call] : calls_) {
        if (other != id) largest = std::max(largest, call.text.size());
    }
    return largest;
}

std::expected<std::string, CallPieces::Refusal> CallPieces::take(double id, int parts) {
    auto it = calls_.find(id);
    if (it == calls_.end()) return std::unexpected(Refusal::incomplete);
    Call call = std::move(it->second);
    calls_.erase(it);
    bytes_ -= call.text.size();
    if (call.refused) return std::unexpected(*call.refused);
    if (call.count != parts) return std::unexpected(Refusal::incomplete);
    return std::move(call.text);
}

// A refused call holds no text, so a result of 0 can still mean that calls were dropped.
std::size_t CallPieces::expire(Clock::time_point now) {
    std::size_t freed = 0;
    for (auto it = calls_.begin(); it != calls_.end();) {
        if (now - it->second.last >= idle_limit_) {
            freed += it->second.text.size();
            it = calls_.erase(it);
        } else {
            ++it;
        }
    }
    bytes_ -= freed;
    return freed;
}

std::size_t CallPieces::clear() {
    const std::size_t freed = bytes_;
    calls_.clear();
    bytes_ = 0;
    return freed;
}

}  // namespace tarnivell::shell
