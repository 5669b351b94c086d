// WS-Discovery: the probe bytes, the reply parsing rules, and a real discovery against a
// responder of ours inside a network namespace this test makes (the probe never leaves it).
#include "onvif/onvif.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/namespaces.hpp"
#include "commands/sources.hpp"
#include "platform/process.hpp"

using namespace tarnivell;
using contracts::OnvifDiscoveryDevice;

namespace {

// Wraps the parts of one match in a minimal ProbeMatches envelope. The address goes in as a
// complete element, so a case can leave it out or give it another prefix; the scopes and XAddrs
// are just the text between fixed d: tags.
std::string reply(std::string_view address_element, std::string_view xaddrs, std::string_view scopes = "") {
    return fmt::format(
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><d:ProbeMatches><d:ProbeMatch>"
        "{}<d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>{}</d:Scopes><d:XAddrs>{}</d:XAddrs>"
        "</d:ProbeMatch></d:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>",
        address_element,
        scopes,
        xaddrs);
}

// The id is inserted without escaping or checks, which lets a case pass bytes that are not UTF-8.
std::string address(std::string_view id) {
    return fmt::format("<wsa:EndpointReference><wsa:Address>{}</wsa:Address></wsa:EndpointReference>", id);
}

}  // namespace

TEST(OnvifProbe, IsTheExactSixteenLineEnvelope) {
    const std::string probe = onvif::build_probe(1734300000123);
    // 605 bytes of fixed text around the decimal milliseconds.
    EXPECT_EQ(probe.size(), 605u + 13u);
    // One digit instead of thirteen gives 605 + 1, so the number is written without padding.
    EXPECT_EQ(onvif::build_probe(7).size(), 606u);
    // The text ends right after the closing tag with no final newline; an added one would also
    // break the byte counts above.
    EXPECT_EQ(probe,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"\n"
              " xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"\n"
              " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"\n"
              " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">\n"
              "  <e:Header>\n"
              "    <w:MessageID>uuid:tarnivell-1734300000123</w:MessageID>\n"
              "    <w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>\n"
              "    <w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>\n"
              "  </e:Header>\n"
              "  <e:Body>\n"
              "    <d:Probe>\n"
              "      <d:Types>dn:NetworkVideoTransmitter</d:Types>\n"
              "    </d:Probe>\n"
              "  </e:Body>\n"
              "</e:Envelope>");
}

TEST(OnvifParsing, XmlValuesByPrefixOrder) {
    // The wsa: prefix is accepted and white space around the value is trimmed.
    EXPECT_EQ(onvif::extract_xml_value("<wsa:Address> urn:x </wsa:Address>", "Address"), "urn:x");
    // The d: form wins although the bare element comes first in the text: the prefixes are tried
    // in order, and position does not decide.
    EXPECT_EQ(onvif::extract_xml_value("<Address>plain</Address><d:Address>first</d:Address>", "Address"), "first");
    EXPECT_EQ(onvif::extract_xml_value("<a:Address>other prefix</a:Address>", "Address"), std::nullopt);
    // The opening tag has to match exactly, so an attribute hides the element.
    EXPECT_EQ(onvif::extract_xml_value("<d:Address id=\"1\">attr</d:Address>", "Address"), std::nullopt);
    EXPECT_EQ(onvif::extract_xml_value("<d:Address>open only", "Address"), std::nullopt);
    // An empty element yields an empty string, not nullopt, so a caller can tell it from a missing
    // one.
    EXPECT_EQ(onvif::extract_xml_value("<d:XAddrs></d:XAddrs>", "XAddrs"), "");
}

TEST(OnvifParsing, ScopeValues) {
    // The first name scope has nothing after its key. The search must pass over it and take the
    // value from the third entry.
    const std::vector<std::string> scopes = {"onvif://www.onvif.org/name/",
                                             "onvif://www.onvif.org/hardware/HW-9",
                                             "onvif://www.onvif.org/name/Front%20Door%2FA"};
    EXPECT_EQ(onvif::scope_value(scopes, "name"), "Front Door%2FA")
        << "slashes alone do not count; only %20 is decoded";
    EXPECT_EQ(onvif::scope_value(scopes, "hardware"), "HW-9");
    EXPECT_EQ(onvif::scope_value(scopes, "location"), std::nullopt);
    // Trailing slashes are dropped from the value, so Lab/// becomes Lab.
    EXPECT_EQ(onvif::scope_value({"x/y/name/Lab///"}, "name"), "Lab") << "the key may sit anywhere";
}

TEST(OnvifParsing, HostRule) {
    struct Case {
        const char* url;
        // nullopt marks a URL that must be refused, here the one whose bracket is never closed.
        std::optional<std::string> host;
    } cases[] = {
        {"http://192.168.1.20/onvif/device_service", "192.168.1.20"},
        {"http://admin:pa@ss@cam.local:8080/onvif", "cam.local"},
        {"http://[fe80::1%25eth0]:80/onvif", "fe80::1%25eth0"},
        {"http://[fe80::1/onvif", std::nullopt},
        {"10.0.0.5:8000/onvif", "10.0.0.5"},
        {"http://host.example://other/path", "host.example"},
    };
    for (const auto& c : cases) EXPECT_EQ(onvif::host_from_service_url(c.url), c.host) << c.url;
}

TEST(OnvifParsing, RepliesBecomeDevicesOrAreIgnored) {
    // Two service URLs are offered and the first is taken. The scopes carry a leading and a
    // doubled space, which must not produce empty entries.
    auto device = onvif::device_from_reply(
        reply(address("urn:uuid:1"),
              "http://user@10.0.0.7:8080/onvif/device_service http://10.0.0.8/x",
              " onvif://www.onvif.org/type/video_encoder  onvif://www.onvif.org/hardware/HW "));
    ASSERT_TRUE(device);
    // With no name scope, the hardware value becomes the display name. The RTSP URL takes just the
    // host from the service URL: the user part and port 8080 are dropped and 554 is used.
    EXPECT_EQ(*device,
              (OnvifDiscoveryDevice{"urn:uuid:1",
                                    "HW",
                                    "10.0.0.7",
                                    "http://user@10.0.0.7:8080/onvif/device_service",
                                    {"onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/hardware/HW"},
                                    "rtsp://10.0.0.7:554/"}));

    auto ipv6 = onvif::device_from_reply(reply(address("urn:uuid:6"), "http://[fd00::6]:80/onvif"));
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host, "fd00::6");
    // Without scopes there is neither a name nor a hardware value, so the host serves as display
    // name.
    EXPECT_EQ(ipv6->display_name, "fd00::6");
    EXPECT_EQ(ipv6->suggested_rtsp_url, "rtsp://[fd00::6]:554/") << "an IPv6 literal needs its brackets in a URL";
    EXPECT_TRUE(ipv6->scopes.empty());

    // A reply like these must give no device at all, rather than one with blank fields.
    const std::string ignored[] = {
        reply("", "http://10.0.0.1/"),                                   // no Address
        reply(address("urn:uuid:2"), "  \n "),                           // XAddrs of white space only
        "<wsa:Address>urn:uuid:3</wsa:Address>",                         // no XAddrs
        reply(address("urn:uuid:4"), "http://[fd00::4/onvif"),           // unclosed bracket
        reply(address("urn:uuid:5\xff"), "http://10.0.0.5/"),            // not UTF-8
        reply("<x:Address>urn:uuid:7</x:Address>", "http://10.0.0.7/"),  // prefix not in the list
    };
    for (const auto& datagram : ignored) EXPECT_FALSE(onvif::device_from_reply(datagram)) << datagram;
}

TEST(OnvifParsing, IoReasons) {
    // The class is found from the message text alone. The numbers are the Linux errno values: 13
    // is EACCES, 98 EADDRINUSE, 101 ENETUNREACH and 110 ETIMEDOUT.
    EXPECT_EQ(onvif::classify_onvif_io_reason("Permission denied (os error 13)"), "permission_denied");
    EXPECT_EQ(onvif::classify_onvif_io_reason("Address already in use (os error 98)"), "local_socket_in_use");
    EXPECT_EQ(onvif::classify_onvif_io_reason("Network is unreachable (os error 101)"), "network_unreachable");
    EXPECT_EQ(onvif::classify_onvif_io_reason("Connection timed out (os error 110)"), "timeout");
    // A reason without a class of its own falls back to io_failure.
    EXPECT_EQ(onvif::classify_onvif_io_reason("Bad file descriptor (os error 9)"), "io_failure");
}

// ---------------------------------------------------------------------------
// Real discovery. The test runs itself again in a network namespace of its own, which
// ends with it; inside, it sets up the only device (loopback: up, multicast on, a
// 224.0.0.0/4 route) and a responder of ours joins the WS-Discovery group.

namespace {

// Handles a single probe on a thread of its own and then stops, so every discovery run needs a new
// object.
struct Responder {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> got_probe{false};
    std::string probe;

    // Returns true once the socket is bound and in the group. A probe sent after that waits in the
    // socket's queue even if the thread has not reached recvfrom yet. On false no thread was
    // started, and the destructor still closes the socket.
    bool start(bool answer) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Address reuse has to be set before bind. The last two responders are open on the same
        // port at once, and the second bind would fail without it.
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(3702);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
        ip_mreq group{};
        ::inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
        ::inet_pton(AF_INET, "127.0.0.1", &group.imr_interface);
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) return false;
        // The flag is captured by value because the parameter is gone once start returns, while
        // the thread runs on.
        thread = std::thread([this, answer] {
            char buffer[4096];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // Zero is also what the destructor's shutdown produces when no probe ever came.
            if (n <= 0) return;
            probe.assign(buffer, static_cast<std::size_t>(n));
            // Set after the text is stored, so a thread that sees true may read the probe.
            got_probe = true;
            if (!answer) return;
            // Replies go straight to the address the probe came from, not to the group.
            auto send = [&](const std::string& datagram) {
                ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            };
            // Carries both a name and a hardware scope; the name must win as display name.
            send(reply(address("urn:uuid:b"),
                       "http://192.168.7.20/onvif/device_service",
                       "onvif://www.onvif.org/name/Front%20Door onvif://www.onvif.org/hardware/X1"));
            send(reply(address("urn:uuid:a"), "http://192.168.7.30/old"));
            // This reply and the next are unusable, and they must not end the discovery or hide
            // the valid ones that follow.
            send(reply("", "http://192.168.7.40/"));
            send(reply(address("urn:uuid:bad\xfe"), "http://192.168.7.41/"));
            send(reply(address("urn:uuid:c"), "http://[fd00::c]:8080/onvif"));
            send(reply(address("urn:uuid:a"), "http://192.168.7.31/new"));  // the later reply wins
            std::this_thread::sleep_for(std::chrono::milliseconds(900));    // late, but inside the window
            // The address stands here without an EndpointReference around it and with the d:
            // prefix, which is enough for a device.
            send(reply("<d:Address>urn:uuid:d</d:Address>", "http://192.168.7.50/"));
        });
        return true;
    }
    // The order matters: shutdown wakes a blocked recvfrom, join waits for the thread, and only
    // then is the descriptor closed. Closing first could let its number be reused while the thread
    // still uses it.
    ~Responder() {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        if (thread.joinable()) thread.join();
        if (fd >= 0) ::close(fd);
    }
};

// Returns void because the ASSERT macros leave the function with a plain return; the responders
// are still cleaned up on that path.
void run_inside_namespace() {
    {
        // The inner block closes this socket before the answering responder starts.
        Responder silent;
        ASSERT_TRUE(silent.start(false)) << "responder socket";
        auto none = onvif::discover_onvif_devices();
        ASSERT_TRUE(none) << none.error().message;
        // Hearing no reply is a success with an empty list, not an error.
        EXPECT_TRUE(none->empty());
        EXPECT_TRUE(silent.got_probe) << "the probe reached the group";
    }
    Responder responder;
    ASSERT_TRUE(responder.start(true)) << "responder socket";
    auto found = onvif::discover_onvif_devices();
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_TRUE(responder.probe.find("<d:Types>dn:NetworkVideoTransmitter</d:Types>") != std::string::npos);
    std::vector<std::string> ids;
    for (const auto& d : *found) ids.push_back(d.id);
    // The replies arrive as b, a, c, a, d, so this checks both the sorting by id and that a
    // repeated id gives one device.
    EXPECT_EQ(ids, (std::vector<std::string>{"urn:uuid:a", "urn:uuid:b", "urn:uuid:c", "urn:uuid:d"}));
    // Stops here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(found->size(), 4u);
    EXPECT_EQ((*found)[0].service_url, "http://192.168.7.31/new");
    EXPECT_EQ((*found)[1].display_name, "Front Door");
    EXPECT_EQ((*found)[1].suggested_rtsp_url, "rtsp://192.168.7.20:554/");
    EXPECT_EQ((*found)[2].host, "fd00::c");
    EXPECT_EQ((*found)[2].suggested_rtsp_url, "rtsp://[fd00::c]:554/");

    // The command runs the same discovery on the runtime's pool for blocking work.
    Responder again;
    // The earlier responder is still open on the port, but its thread has finished, so the new one
    // alone answers this probe.
    ASSERT_TRUE(again.start(true)) << "responder socket";
    auto through_command = commands::discover_onvif_devices();
    ASSERT_TRUE(through_command) << through_command.error().message;
    EXPECT_EQ(*through_command, *found);
}

}  // namespace

TEST(OnvifDiscovery, FindsOurResponderInAPrivateNetworkNamespace) {
    // The outer run just starts the test again inside the namespace and returns; the copy inside
    // takes the path below.
    if (!test::in_test_namespaces()) {
        test::rerun_in_namespaces({"--net"});
        return;
    }
    // The loopback device starts out down in a new network namespace, and a route cannot be added
    // to a device that is down, so the link comes up first.
    for (const auto& argv : std::vector<std::vector<std::string>>{{"ip", "link", "set", "lo", "up"},
                                                                  {"ip", "link", "set", "lo", "multicast", "on"},
                                                                  {"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}}) {
        auto step = platform::run(argv);
        // Covers a command that could not be started, which reports its error, and one that ran
        // and failed, which reports its stderr.
        ASSERT_TRUE(step && step->success())
            << fmt::format("{}", fmt::join(argv, " ")) << ": " << (step ? step->stderr_bytes : step.error().message);
    }
    run_inside_namespace();
}
