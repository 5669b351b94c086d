/*
 * Checks the pure functions that turn an event into a Matomo request, without a network: hashing
 * the visitor id, encoding, filtering properties, building the parameter list and reading
 * configuration. The expected values are written out literally, because the order of parameters
 * and the exact bytes are what the server receives. Filtering comes before building: the builder
 * is given properties that are already filtered.
 */
#include "analytics/matomo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tarnivell::analytics;

// The literal pins the hash, since any change to it would turn known visitors into new ones. The
// last pair of ids has 18 bytes each, two full blocks and two more bytes, and differs only in
// those last bytes.
TEST(Matomo, VisitorIdIsSipHash13OfIdAndTerminator) {
    EXPECT_EQ(visitor_id("abc"), "ef09e0f4895a251d");
    // Empty id: the hash of the single byte 0xFF, still 16 padded digits.
    EXPECT_EQ(visitor_id(""), visitor_id(std::string_view("")));
    EXPECT_EQ(visitor_id("").size(), 16u);
    EXPECT_NE(visitor_id(""), visitor_id("abc"));
    // Ids longer than one 8-byte block go through the block loop.
    EXPECT_NE(visitor_id("anon-1700000000000"), visitor_id("anon-1700000000001"));
}

TEST(Matomo, PercentEncodeIsByteWiseWithPlusForSpace) {
    // The accented letter is two bytes in UTF-8, C3 A9, and each byte is escaped by itself.
    EXPECT_EQ(percent_encode("a b/é"), "a+b%2F%C3%A9");
    EXPECT_EQ(percent_encode("~-._AZaz09"), "~-._AZaz09");
    EXPECT_EQ(percent_encode("&=+%:"), "%26%3D%2B%25%3A");
    // The explicit length of 2 is needed, as a plain C string would end at the zero byte.
    EXPECT_EQ(percent_encode(std::string("\x00\x7f", 2)), "%00%7F");
}

TEST(Matomo, LooksSensitive) {
    struct Case {
        const char* value;
        bool sensitive;
    };
    const Case cases[] = {
        {"/Users/a/b.jpg", true},
        {"~/clip.mp4", true},
        {"  RTSP://cam/1", true},
        {"see rtsp://x", true},
        {"C:\\media\\x.jpg", true},
        {"\u3000/abs", true},
        {"rtsp:/x", false},
        {"relative/path", false},
        {"", false},
        {"~user", false},
        {"jpg", false},
        {"http://host/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_sensitive(c.value), c.sensitive) << c.value;
}

TEST(Matomo, WhitelistIsExactAndFilterKeepsOnlyAllowedSafeValues) {
    EXPECT_EQ(find_event_rule("onvif_discovery_started"), nullptr);
    EXPECT_EQ(find_event_rule("Snapshot_Succeeded"), nullptr);
    // A null rule means that the event is unsupported, so filter_event_properties() can be called
    // only for names that are found.
    ASSERT_NE(find_event_rule("camera_permission_granted"), nullptr);

    auto started = filter_event_properties(*find_event_rule("recording_started"),
                                           {{"source_type", "rtsp"}, {"resolution", "1920x1080"}, {"fps", "30"}});
    EXPECT_EQ(started.size(), 3u);

    auto stopped = filter_event_properties(*find_event_rule("recording_stopped"),
                                           {{"source_type", "uvc"}, {"duration_sec", "12"}});
    // duration_sec is missing because the rule of this event does not allow it, though its value
    // is harmless.
    EXPECT_EQ(stopped, (Properties{{"source_type", "uvc"}}));

    // Values are kept untrimmed; sensitive ones go.
    auto snap = filter_event_properties(*find_event_rule("snapshot_succeeded"),
                                        {{"format", " jpg "}, {"save_location_type", "/home/u/Pictures"}});
    // save_location_type is an allowed name, so here it is the value, an absolute path, that
    // removes it.
    EXPECT_EQ(snap, (Properties{{"format", " jpg "}}));
}

TEST(Matomo, ParameterListOrderAndDimensions) {
    const ProviderIdentity id{"2.4.6", "42", "Linux", "x86_64"};
    auto base = build_matomo_params(id, "2", "abc", "system", "camera_permission_granted", {}, "123");
    // Sixteen parameters up to "rand" are there for this event, and dimension9 makes 17. Asserting
    // the size first keeps the loop below inside the array of names.
    ASSERT_EQ(base.size(), 17u);
    const char* names[] = {"idsite",
                           "rec",
                           "apiv",
                           "send_image",
                           "url",
                           "action_name",
                           "e_c",
                           "e_a",
                           "e_n",
                           "_id",
                           "lang",
                           "dimension1",
                           "dimension2",
                           "dimension3",
                           "dimension4",
                           "rand",
                           "dimension9"};
    for (std::size_t i = 0; i < base.size(); ++i) EXPECT_EQ(base[i].first, names[i]);
    EXPECT_EQ(base[15].second, "123");
    // With no property left to report, dimension9 carries the event name instead.
    EXPECT_EQ(base[16].second, "event:camera_permission_granted");

    struct Case {
        const char* event;
        Properties kept;
        Params tail;  // everything after "rand"
    };
    // Some properties have a dimension of their own, such as source_type in dimension6 and
    // connection_count in dimension7; is_reconnect and format go into dimension9 as "name:value".
    // In the first case save_location_type appears nowhere, even though it passed the filter.
    const Case cases[] = {
        {"snapshot_succeeded",
         {{"format", "jpg"}, {"save_location_type", "default_media_dir"}},
         {{"dimension9", "format:jpg"}}},
        {"app_installed",
         {{"install_channel", "direct_download"}},
         {{"dimension5", "direct_download"}, {"dimension9", "event:app_installed"}}},
        {"camera_connected",
         {{"source_type", "usb"}, {"connection_count", "2"}, {"is_reconnect", "false"}},
         {{"dimension6", "usb"}, {"dimension7", "2"}, {"dimension9", "is_reconnect:false"}}},
        {"app_session_ended",
         {{"session_duration_bucket", "5_30m"}},
         {{"dimension9", "event:app_session_ended"}, {"dimension10", "5_30m"}}},
        {"recording_failed",
         {{"source_type", "rtsp"}, {"error_code", "RTSP_TIMEOUT"}},
         {{"dimension6", "rtsp"}, {"dimension8", "RTSP_TIMEOUT"}, {"dimension9", "event:recording_failed"}}},
    };
    for (const auto& c : cases) {
        auto params = build_matomo_params(id, "2", "abc", "en-US", c.event, c.kept, "1");
        // Skips indexes 0 to 15, the part ending in "rand", so only the parameters that depend on
        // the event are compared.
        Params tail(params.begin() + 16, params.end());
        EXPECT_EQ(tail, c.tail) << c.event;
    }
}

TEST(Matomo, ConfigValueTrimsAndFallsBack) {
    ::setenv("TARNIVELL_TEST_CONFIG_VALUE", "  http://127.0.0.1:1/m.php \t", 1);
    EXPECT_EQ(config_value("TARNIVELL_TEST_CONFIG_VALUE", "x"), "http://127.0.0.1:1/m.php");
    ::setenv("TARNIVELL_TEST_CONFIG_VALUE", "   ", 1);
    // The fallback is trimmed just like the variable, so " 2 " gives "2".
    EXPECT_EQ(config_value("TARNIVELL_TEST_CONFIG_VALUE", " 2 "), "2");
    // When both are blank there is no value at all, not an empty string.
    EXPECT_EQ(config_value("TARNIVELL_TEST_CONFIG_VALUE", "  "), std::nullopt);
    ::setenv("TARNIVELL_TEST_CONFIG_VALUE", "\xff\xfe", 1);  // not UTF-8: absent
    EXPECT_EQ(config_value("TARNIVELL_TEST_CONFIG_VALUE", "2"), "2");
    ::unsetenv("TARNIVELL_TEST_CONFIG_VALUE");
    EXPECT_EQ(config_value("TARNIVELL_TEST_CONFIG_VALUE", ""), std::nullopt);
}
