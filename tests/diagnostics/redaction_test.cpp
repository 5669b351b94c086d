#include "diagnostics/redaction.hpp"

#include <gtest/gtest.h>

using namespace tarnivell::diagnostics;

TEST(Redaction, RedactPathKeepsOnlyTheExtension) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/u/Pictures/Tarnivell/cam/IMG.JPG", "<redacted-path>.jpg"},
        {"/home/u/clip.webm/", "<redacted-path>.webm"},
        {"/home/u/Pictures/Tarnivell", "<redacted-path>"},
        {"/home/u/Pictures/Tarnivell.backup", "<redacted-path>.backup"},
        {"/home/u/.hidden", "<redacted-path>"},
        {"/home/u/name.", "<redacted-path>"},
        {"/home/u/name. ", "<redacted-path>"},
        {"/home/u/name.Ab c", "<redacted-path>.ab c"},
        {"/home/u/..bashrc", "<redacted-path>.bashrc"},
        {"/home/u/x.jpg/..", "<redacted-path>"},
        {"/", "<redacted-path>"},
        {"", "<redacted-path>"},
        {"/home/u/x.\xff", "<redacted-path>"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_path(c.path), c.expected) << c.path;
}

TEST(Redaction, RedactPathWithBasenameKeepsTheFinalName) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/u/.local/share/Tarnivell", "<redacted-path>/Tarnivell"},
        {"/home/u/.local/share/Tarnivell//", "<redacted-path>/Tarnivell"},
        {"/home/u/.local/share/Tarnivell/.", "<redacted-path>/Tarnivell"},
        {"/data/storage-state.json", "<redacted-path>/storage-state.json"},
        {"relative", "<redacted-path>/relative"},
        {"/", "<redacted-path>"},
        {"/home/..", "<redacted-path>"},
        {"", "<redacted-path>"},
        {"/home/\xfe", "<redacted-path>"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_path_with_basename(c.path), c.expected) << c.path;
}

TEST(Redaction, SanitizeEndpoint) {
    struct Case {
        const char* url;
        const char* default_scheme;
        NetworkEndpointHint expected;
    };
    using P = std::optional<std::uint16_t>;
    const Case cases[] = {
        {"rtsp://10.0.0.5:8554/live/ch1", "http", {"rtsp", "ipv4_private", P(8554), 2, false, false}},
        {"rtsp://10.0.0.5:8554/live/ch1", "rtsp", {"rtsp", "ipv4_private", P(8554), 2, false, false}},
        {"  RTSP://[fe80::1]:554/onvif1 ", "http", {"rtsp", "ipv6_global", P(554), 1, false, true}},
        {"[::1]", "http", {"http", "ipv6_local", P(), 0, false, false}},
        {"[::1]x", "rtsp", {"rtsp", "ipv6_local", P(), 0, false, false}},
        {"[::1]:", "rtsp", {"rtsp", "ipv6_local", P(), 0, false, false}},
        {"rtsp://[fd12::5]:8554/a", "rtsp", {"rtsp", "ipv6_local", P(8554), 1, false, false}},
        {"rtsp://[fe80::1%eth0]/a", "rtsp", {"rtsp", "hostname", P(), 1, false, false}},
        {"rtsp://[::ffff:10.0.0.1]/a", "rtsp", {"rtsp", "ipv6_global", P(), 1, false, false}},
        {"rtsp://fd00::1/x", "rtsp", {"rtsp", "hostname", P(1), 1, false, false}},
        {"rtsp://203.0.113.7:70000/a", "rtsp", {"rtsp", "hostname", P(), 1, false, false}},
        {"rtsp://203.0.113.7:/a", "rtsp", {"rtsp", "hostname", P(), 1, false, false}},
        {"rtsp://203.0.113.7:-1/a", "rtsp", {"rtsp", "hostname", P(), 1, false, false}},
        {"rtsp://203.0.113.7:+554/a", "rtsp", {"rtsp", "ipv4_public", P(554), 1, false, false}},
        {"rtsp://203.0.113.7:0080", "rtsp", {"rtsp", "ipv4_public", P(80), 0, false, false}},
        {"rtsp://172.31.255.1", "rtsp", {"rtsp", "ipv4_private", P(), 0, false, false}},
        {"rtsp://169.254.3.4", "rtsp", {"rtsp", "ipv4_private", P(), 0, false, false}},
        {"rtsp://192.168.1.1", "rtsp", {"rtsp", "ipv4_private", P(), 0, false, false}},
        {"rtsp://127.0.0.1", "rtsp", {"rtsp", "ipv4_private", P(), 0, false, false}},
        {"rtsp://172.32.0.1", "rtsp", {"rtsp", "ipv4_public", P(), 0, false, false}},
        {"rtsp://0.0.0.0", "rtsp", {"rtsp", "ipv4_public", P(), 0, false, false}},
        {"rtsp://010.0.0.1", "rtsp", {"rtsp", "hostname", P(), 0, false, false}},
        {"rtsp://1.2.3.4.5", "rtsp", {"rtsp", "hostname", P(), 0, false, false}},
        {"rtsp://cam.local", "rtsp", {"rtsp", "hostname", P(), 0, false, false}},
        {"rtsp://admin:onvif@192.168.0.9:554/s", "http", {"rtsp", "ipv4_private", P(554), 1, true, true}},
        {"rtsp://a@b@10.2.2.2/x", "rtsp", {"rtsp", "ipv4_private", P(), 1, true, false}},
        {"rtsp://10.2.2.2/a@b", "rtsp", {"rtsp", "ipv4_private", P(), 1, false, false}},
        {"rtsp://10.2.2.2?tag=a@b", "rtsp", {"rtsp", "hostname", P(), 0, false, false}},
        {"rtsp://u:p@10.2.2.2#a@b", "rtsp", {"rtsp", "hostname", P(), 0, true, false}},
        {"", "rtsp", {"rtsp", "unknown", P(), 0, false, false}},
        {"   ", "http", {"http", "unknown", P(), 0, false, false}},
        {"rtsp://", "http", {"rtsp", "unknown", P(), 0, false, false}},
        {"rtsps://10.2.2.2/a", "http", {"http", "ipv4_private", P(), 1, false, false}},
        {"HTTPS://cam/x", "rtsp", {"https", "hostname", P(), 1, false, false}},
        {"rtsp://10.2.2.2//a//b/", "rtsp", {"rtsp", "ipv4_private", P(), 2, false, false}},
        {"rtsp://10.2.2.2/", "rtsp", {"rtsp", "ipv4_private", P(), 0, false, false}},
        {"rtsp://10.2.2.2/a?b=c/d", "rtsp", {"rtsp", "ipv4_private", P(), 2, false, false}},
        {"rtsp://10.2.2.2/ / a", "rtsp", {"rtsp", "ipv4_private", P(), 1, false, false}},
    };
    for (const auto& c : cases) {
        auto hint = sanitize_endpoint(c.url, c.default_scheme);
        EXPECT_EQ(hint, c.expected) << "url: " << c.url << " got " << to_json(hint).dump();
    }
}

TEST(Redaction, EndpointHintJsonHasSixSortedKeys) {
    auto j = to_json(sanitize_endpoint("rtsp://10.0.0.5/a", "rtsp"));
    EXPECT_EQ(j.dump(),
              "{\"hasInlineCredentials\":false,\"hostType\":\"ipv4_private\",\"looksLikeOnvif\":false,"
              "\"pathDepth\":1,\"port\":null,\"scheme\":\"rtsp\"}");
}
