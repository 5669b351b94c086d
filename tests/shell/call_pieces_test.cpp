// The window's pieces of long calls: what is held, what an invoke takes, and what is let
// go when no invoke comes.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "shell/call_pieces.hpp"

namespace tarnivell::shell {
namespace {

using namespace std::chrono_literals;
using Clock = CallPieces::Clock;

TEST(CallPieces, AnInvokeTakesItsPiecesOnlyWhenTheCountMatches) {
    const Clock::time_point t0{};
    CallPieces pieces(1024);
    struct Case {
        int sent;
        int named;
        bool taken;
    } cases[] = {{3, 3, true}, {3, 2, false}, {3, 4, false}, {1, 0, false}};
    double id = 1;
    for (const auto& c : cases) {
        std::string sent;
        for (int i = 0; i < c.sent; ++i) {
            const std::string piece = std::to_string(i) + "-";
            pieces.add(id, piece, t0);
            sent += piece;
        }
        const auto whole = pieces.take(id, c.named);
        EXPECT_EQ(whole.has_value(), c.taken) << c.sent << " sent, " << c.named << " named";
        if (whole) {
            EXPECT_EQ(*whole, sent);
        }
        // Refused or taken, nothing of the call stays.
        EXPECT_FALSE(pieces.holds(id));
        EXPECT_EQ(pieces.bytes(), 0u);
        id += 1;
    }
    EXPECT_FALSE(pieces.take(99, 1)) << "an invoke for pieces never sent";
}

// One call may hold up to its limit; all of them together hold at most the spare
// beyond the largest. A piece past either bound holds nothing more of its call, whose
// invoke is then refused with the reason, and the others keep what they hold.
TEST(CallPieces, APiecePastEitherBoundHoldsNothingAndIsRefused) {
    using R = CallPieces::Refusal;
    const Clock::time_point t0{};
    CallPieces pieces(10, 4);
    pieces.add(1, "123456", t0);
    pieces.add(2, "abcd", t0);  // 4 beside the largest: the whole spare
    pieces.add(3, "x", t0);     // one more beside it: refused
    EXPECT_EQ(pieces.bytes(), 10u);
    pieces.add(3, "y", t0);
    EXPECT_EQ(pieces.take(3, 2).error(), R::busy) << "a refused call takes no more, nor is taken later";
    pieces.add(1, "7890", t0);  // the largest may grow to its limit
    EXPECT_EQ(pieces.bytes(), 14u);
    pieces.add(1, "!", t0);  // past it: what it held is let go
    EXPECT_EQ(pieces.bytes(), 4u);
    EXPECT_EQ(pieces.take(1, 3).error(), R::too_large);
    // Alone now, call 2 is the largest: another may hold the spare beside it.
    pieces.add(4, "wxyz", t0);
    EXPECT_EQ(pieces.bytes(), 8u);
    EXPECT_EQ(pieces.take(2, 1).value(), "abcd");
    EXPECT_EQ(pieces.take(4, 1).value(), "wxyz");
    EXPECT_EQ(pieces.take(5, 1).error(), R::incomplete);
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(pieces.bytes(), 0u);
}

// A call is let go once no piece of it came for the idle limit: counted from its last
// piece, so a long call still sending is kept however long it takes.
TEST(CallPieces, CallsWithoutAPieceForTheIdleLimitAreLetGo) {
    const Clock::time_point t0{};
    CallPieces pieces(1 << 20, 1 << 20, 60s);
    pieces.add(1, std::string(1000, 'x'), t0);
    pieces.add(2, std::string(500, 'y'), t0);
    for (int second = 10; second <= 100; second += 10) pieces.add(2, "y", t0 + std::chrono::seconds(second));
    EXPECT_EQ(pieces.expire(t0 + 59s), 0u);
    EXPECT_EQ(pieces.calls(), 2u);
    EXPECT_EQ(pieces.expire(t0 + 60s), 1000u);
    EXPECT_FALSE(pieces.holds(1));
    EXPECT_TRUE(pieces.holds(2));
    EXPECT_EQ(pieces.bytes(), 510u);
    EXPECT_EQ(pieces.expire(t0 + 159s), 0u);
    EXPECT_EQ(pieces.expire(t0 + 160s), 510u);
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(pieces.bytes(), 0u);
}

TEST(CallPieces, AReloadLetsGoOfEveryCall) {
    const Clock::time_point t0{};
    CallPieces pieces(1 << 20);
    pieces.add(1, "abc", t0);
    pieces.add(2, "de", t0);
    EXPECT_EQ(pieces.clear(), 5u);
    EXPECT_TRUE(pieces.empty());
    EXPECT_FALSE(pieces.take(1, 1));
}

}  // namespace
}  // namespace tarnivell::shell
