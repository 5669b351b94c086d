#include "shell/call_pieces.hpp"

#include <utility>

namespace tarnivell::shell {

void CallPieces::add(double id, std::string_view piece, Clock::time_point now) {
    Call& call = calls_[id];
    call.last = now;
    if (call.overflow || bytes_ + piece.size() > limit_) {
        // The entry stays so that the closing invoke is refused, but holds no more bytes.
        bytes_ -= call.text.size();
        std::string().swap(call.text);
        call.overflow = true;
        return;
    }
    bytes_ += piece.size();
    call.text += piece;
    call.count += 1;
}

std::optional<std::string> CallPieces::take(double id, int parts) {
    auto it = calls_.find(id);
    if (it == calls_.end()) return std::nullopt;
    Call call = std::move(it->second);
    calls_.erase(it);
    bytes_ -= call.text.size();
    if (call.overflow || call.count != parts) return std::nullopt;
    return std::move(call.text);
}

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
