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

TEST(CallPieces, ACallPastTheLimitHoldsNothingAndIsRefused) {
    const Clock::time_point t0{};
    CallPieces pieces(10);
    pieces.add(1, "123456", t0);
    pieces.add(2, "1234", t0);
    pieces.add(1, "78", t0);  // 12 in all: past the limit
    EXPECT_EQ(pieces.bytes(), 4u) << "the call past the limit gave back what it held";
    pieces.add(1, "9", t0);
    EXPECT_EQ(pieces.bytes(), 4u) << "and takes no more";
    EXPECT_FALSE(pieces.take(1, 3));
    EXPECT_EQ(pieces.take(2, 1).value(), "1234");
    EXPECT_TRUE(pieces.empty());
}

// A call is let go once no piece of it came for the idle limit: counted from its last
// piece, so a long call still sending is kept however long it takes.
TEST(CallPieces, CallsWithoutAPieceForTheIdleLimitAreLetGo) {
    const Clock::time_point t0{};
    CallPieces pieces(1 << 20, 60s);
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
