/*
 * Pins down what the number parsers accept, how errno values read as text, and how thread names
 * are shortened. The parser tests walk one table per type, and each row runs twice: once strictly
 * and once with a leading plus allowed. An empty optional stands for refused text.
 */
#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/os.hpp"
#include "util/parse.hpp"

using namespace tarnivell;
using util::LeadingPlus;

// The second column differs from the first only for "+42". One plus may be dropped, but what
// follows must still be plain digits, so "++1" and "+-1" are refused both ways.
TEST(Parse, U32TakesWholeDecimalTextInRange) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> strict;
        std::optional<std::uint32_t> with_plus;
    } cases[] = {
        {"0", 0, 0},
        {"42", 42, 42},
        {"007", 7, 7},
        {"4294967295", 4294967295u, 4294967295u},
        {"+42", std::nullopt, 42},
        {"+", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"4294967296", std::nullopt, std::nullopt},  // one past the top
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"12x", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"١", std::nullopt, std::nullopt},  // a non-ASCII digit
        {std::string("1\0", 2), std::nullopt, std::nullopt},
    };
    // The text is streamed into each message because all rows share the same two checks, and a
    // failure would not show its row otherwise.
    for (const auto& c : cases) {
        EXPECT_EQ(util::parse_u32(c.text), c.strict) << c.text;
        EXPECT_EQ(util::parse_u32(c.text, LeadingPlus::allowed), c.with_plus) << c.text;
    }
}

TEST(Parse, DoubleTakesTheWholeTextInTheGeneralForm) {
    struct Case {
        std::string text;
        std::optional<double> strict;
        std::optional<double> with_plus;
    } cases[] = {
        {"1.5", 1.5, 1.5},
        {"-2", -2.0, -2.0},
        {".5", 0.5, 0.5},
        {"5.", 5.0, 5.0},
        {"1e3", 1000.0, 1000.0},
        {"2.5E-1", 0.25, 0.25},
        {"+1.5", std::nullopt, 1.5},
        {"+-1", std::nullopt, -1.0},  // the "+" is taken off alone; the rest stands as a number
        {"++1", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1.5s", std::nullopt, std::nullopt},
        {"1,5", std::nullopt, std::nullopt},  // never the locale's decimal comma
        {"0x1p3", std::nullopt, std::nullopt},
        {"1e999", std::nullopt, std::nullopt},  // out of range
        {"e3", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::parse_double(c.text), c.strict) << c.text;
        EXPECT_EQ(util::parse_double(c.text, LeadingPlus::allowed), c.with_plus) << c.text;
    }
    // NaN never equals itself, so EXPECT_EQ on a table row could not confirm it.
    EXPECT_TRUE(std::isinf(*util::parse_double("inf")));
    EXPECT_TRUE(std::isnan(*util::parse_double("nan")));
}

// Zero, negative and unknown numbers also give a text, so a caller can pass on whatever errno
// held.
TEST(Os, ErrnoTextIsTheUntranslatedDescription) {
    EXPECT_EQ(util::errno_text(ENOENT), "No such file or directory");
    EXPECT_EQ(util::errno_text(EFBIG), "File too large");
    EXPECT_EQ(util::errno_text(0), "Success");
    EXPECT_EQ(util::errno_text(-1), "Unknown error -1");
    EXPECT_EQ(util::errno_text(99999), "Unknown error 99999");
}

// Linux keeps at most 16 bytes of a thread name, the closing NUL included. The long name therefore
// ends after "preview-first-f", which is 15 bytes.
TEST(Os, ThreadNamesAreCutToFifteenBytes) {
    struct Case {
        std::string name;
        std::string kept;
    } cases[] = {
        {"short", "short"},
        {"exactly-fifteen", "exactly-fifteen"},
        {"preview-first-frame-uvc:index:0", "preview-first-f"},
    };
    for (const auto& c : cases) {
        std::string seen;
        // A new thread takes the name, so the test's own thread keeps its name. The join comes
        // before `seen` is read, so the two threads never touch it at once.
        std::thread([&] {
            util::name_this_thread(c.name);
            char buffer[16] = {};
            // A failed ASSERT here leaves only the lambda. `seen` then stays empty and the
            // comparison after the join fails too.
            ASSERT_EQ(::pthread_getname_np(::pthread_self(), buffer, sizeof buffer), 0);
            seen = buffer;
        }).join();
        EXPECT_EQ(seen, c.kept) << c.name;
    }
}
