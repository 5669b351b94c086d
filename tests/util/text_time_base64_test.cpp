/*
 * Checks the text, time and Base64 helpers against fixed inputs with exact outputs, down to the
 * wording of decoding errors. Most tests run a table of inputs through one function and name the
 * failing row in the message. The cases sit at the borders of each rule: characters next to a
 * range, the first and last valid code points, one nanosecond before the epoch, and text that is
 * almost canonical Base64. A last test feeds the encoder's output back into the strict decoder.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

using namespace tarnivell;

// White space inside the text stays; only the two ends are cut. Text made up of white space alone
// becomes empty.
TEST(Text, TrimUsesTheUnicodeWhiteSpaceSet) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"  a b \t\n", "a b"},
        {"\u3000\u00A0name\u2029", "name"},  // ideographic space, no-break space, paragraph separator
        {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // zero-width space and BOM are not white space
        {" \u0085 ", ""},                    // next line is
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::trim(c.in), c.out) << c.in;
    EXPECT_TRUE(util::is_blank("\u2003\t"));
    EXPECT_FALSE(util::is_blank(" . "));
}

// Lower-casing cannot go byte by byte: the sigma's form depends on its place in the word, and the
// result can be longer than the input. "İ" takes two bytes in UTF-8, its lower-case form three.
TEST(Text, LowerCasingIsFullUnicode) {
    EXPECT_EQ(util::to_lower("PNG"), "png");
    EXPECT_EQ(util::to_lower("ÀÉÎ"), "àéî");
    EXPECT_EQ(util::to_lower("ΟΔΟΣ"), "οδος");  // final sigma
    EXPECT_EQ(util::to_lower("İ"), "i\u0307");  // one letter becomes two
}

// Bytes outside A-Z are copied as they are, so the length never changes, and neither a NUL nor
// invalid UTF-8 stops the conversion.
TEST(Text, AsciiLowerCasingTouchesOnlyAToZ) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"RTSP://Cam", "rtsp://cam"},
        {"@[`{AZaz09", "@[`{azaz09"},                              // the neighbours of A-Z and a-z stay
        {"ÀÉ-İ-ΟΣ", "ÀÉ-İ-ΟΣ"},                                    // no Unicode rules
        {std::string("A\0B\xFF", 4), std::string("a\0b\xFF", 4)},  // any byte passes through
    };
    for (const auto& c : cases) EXPECT_EQ(util::ascii_lower(c.in), c.out) << c.in;
}

// The right number of continuation bytes is not enough; the decoded value counts too. C0 AF would
// give 2F, a slash that fits in one byte, ED A0 80 gives the surrogate U+D800, and F4 90 80 80
// gives U+110000, one past the top.
TEST(Text, Utf8ValidityFollowsTheWellFormedTable) {
    struct Case {
        std::string bytes;
        bool valid;
        const char* what;
    } cases[] = {
        {"", true, "empty"},
        {"plain", true, "ASCII"},
        {std::string("a\0b", 3), true, "NUL is a character"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7", true, "two, three and four bytes"},
        {"\xEF\xBF\xBD\xEF\xBF\xBF", true, "U+FFFD and a non-character"},
        {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
        {"\xED\x9F\xBF", true, "U+D7FF, below the surrogates"},
        {"\x80", false, "lone continuation byte"},
        {"\xC0\xAF", false, "overlong two-byte slash"},
        {"\xC1\xBF", false, "overlong two-byte"},
        {"\xE0\x80\xAF", false, "overlong three-byte"},
        {"\xF0\x80\x80\xAF", false, "overlong four-byte"},
        {"\xED\xA0\x80", false, "high surrogate"},
        {"\xED\xBF\xBF", false, "low surrogate"},
        {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
        {"\xF5\x80\x80\x80", false, "lead byte F5"},
        {"\xFF", false, "byte FF"},
        {"ok\xE2\x82", false, "sequence cut at the end"},
        {"\xE2\x82z", false, "sequence cut in the middle"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::is_valid_utf8(c.bytes), c.valid) << c.what;
}

TEST(Text, ProgramOutputIsDecodedLossilyAndTrimmed) {
    // The literal is split because a hex escape takes in every hex digit after it, so the "b"
    // would be read as part of \xFF. The cut sequence E2 82 becomes one replacement character, not
    // one per byte.
    EXPECT_EQ(util::utf8_lossy("a\xFF"
                               "b\xE2\x82"),
              "a\uFFFD"
              "b\uFFFD");
    EXPECT_EQ(util::program_text("  /Users/x \n"), "/Users/x");
}

// 1999 microseconds are 1.999 ms and give "1". One nanosecond before the epoch would become 0 in
// an integer division, so it has to be refused by its sign and not by the rounded result.
TEST(Time, MillisStringsRoundDownAndRefuseTimesBeforeTheEpoch) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    EXPECT_EQ(commands::system_time_to_millis_string(epoch), "0");
    EXPECT_EQ(commands::system_time_to_millis_string(epoch + microseconds(1999)), "1");
    EXPECT_EQ(commands::system_time_to_millis_string(epoch + seconds(1'700'000'000) + nanoseconds(123'999'999)),
              "1700000000123");
    EXPECT_EQ(commands::system_time_to_millis_string(epoch - nanoseconds(1)), std::nullopt);
    // A clock value returned in seconds would be about a thousand times too small to pass this
    // bound.
    EXPECT_GT(util::now_millis(), 1'600'000'000'000u);
    EXPECT_EQ(util::now_millis_string().find_first_not_of("0123456789"), std::string::npos);
}

// Three bytes fill four symbols; one or two left over are padded to four. FB FF splits into the
// six-bit values 62, 63 and 60, which are "+", "/" and "8", so this row covers both symbols that
// are neither letters nor digits.
TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(util::base64_encode(std::string_view("")), "");
    EXPECT_EQ(util::base64_encode(std::string_view("f")), "Zg==");
    EXPECT_EQ(util::base64_encode(std::string_view("fo")), "Zm8=");
    EXPECT_EQ(util::base64_encode(std::string_view("foo")), "Zm9v");
    EXPECT_EQ(util::base64_encode(std::string_view("\xFB\xFF")), "+/8=");
}

// Errors give the offending byte as a decimal number and its offset from zero. In "Zh==" the "h"
// is 33, binary 100001, but one byte of output uses only its top two bits. The other four must be
// zero, as in "g" (32), or several texts would decode to the same byte.
TEST(Base64, StrictDecodingAcceptsOnlyCanonicalText) {
    struct Case {
        std::string in;
        std::string bytes_or_error;
        bool ok;
    } cases[] = {
        {"", "", true},
        {"Zm9vYmFy", "foobar", true},
        {"Zm9vYg==", "foob", true},
        {"Zm9vYmE=", "fooba", true},
        {"+/8=", "\xFB\xFF", true},
        {"Zm9vYg", "Invalid padding", false},
        {"Zm9vYg=", "Invalid padding", false},
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4.", false},
        {"Zm9vYmFy\n", "Invalid symbol 10, offset 8.", false},
        {"Zm9vYmFy\r\n", "Invalid symbol 13, offset 8.", false},
        {"Zm-v", "Invalid symbol 45, offset 2.", false},  // URL-safe letters
        {"_-8=", "Invalid symbol 95, offset 0.", false},
        {"Zm9vY", "Invalid input length: 5", false},
        {"Zh==", "Invalid last symbol 104, offset 1.", false},  // trailing bits set
        {"Zm9=", "Invalid last symbol 57, offset 2.", false},
        {"====", "Invalid symbol 61, offset 0.", false},
        {"Zg==Zg==", "Invalid symbol 61, offset 2.", false},  // padding inside the text
        {"Zg=a", "Invalid symbol 61, offset 2.", false},
        {"Z===", "Invalid symbol 61, offset 1.", false},
        {" Zg==", "Invalid symbol 32, offset 0.", false},
    };
    for (const auto& c : cases) {
        auto r = util::base64_decode_strict(c.in);
        if (c.ok) {
            // These checks are ASSERTs because the lines after them read the value or the error,
            // which exists only in the matching case. The message, with its call to error(), is
            // evaluated only on failure.
            ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error();
            EXPECT_EQ(std::string(r->begin(), r->end()), c.bytes_or_error) << c.in;
        } else {
            ASSERT_FALSE(r.has_value()) << c.in;
            EXPECT_EQ(r.error(), c.bytes_or_error) << c.in;
        }
    }
}

TEST(Base64, RoundTripsEveryLength) {
    std::string data;
    for (int n = 0; n < 300; ++n) {
        auto back = util::base64_decode_strict(util::base64_encode(data));
        ASSERT_TRUE(back.has_value()) << n;
        EXPECT_EQ(std::string(back->begin(), back->end()), data);
        // The data grows by one byte after each check, so lengths 0 to 299 pass through all three
        // padding cases. As 37 is odd, 256 steps in a row give every byte value once.
        data.push_back(static_cast<char>(n * 37 + 11));
    }
}
