/*
 * Finds ONVIF devices on the local network by sending one multicast probe over UDP and collecting
 * the answers until a fixed deadline. Each datagram is turned into a device record on its own, by
 * plain text search for a few elements rather than by an XML parser, and one that lacks the needed
 * parts is ignored. Records are keyed by the device's address element, so repeated answers give
 * one entry. Socket failures end the search with an error whose reason is derived from the
 * system's message text.
 */
#include "onvif/onvif.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tarnivell::onvif {

namespace {

using contracts::OnvifDiscoveryDevice;

// Upper bound for one reply: recv drops the bytes of a datagram that do not fit the buffer.
constexpr std::size_t kReceiveBuffer = 16384;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Runs of white space count as one separator, so no piece is empty and a blank text gives an empty
// list.
std::vector<std::string> split_white(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// Takes the errno value as an argument, so callers read it right after the failed call, before the
// socket's destructor can change it.
AppError io_failure(std::string_view sentence, int error) {
    const std::string detail = platform::os_error_text(error);
    return AppError::make(codes::ONVIF_DISCOVERY_FAILED,
                          fmt::format("{} reason={} detail={}", sentence, classify_onvif_io_reason(detail), detail),
                          true);
}

// Closes the socket on every path.
struct Socket {
    // -1 means no socket is open, and the destructor then closes nothing.
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// IPv6 literals need brackets in a URL; the host itself stays bare.
std::string suggested_rtsp_url(const std::string& host) {
    // host_from_service_url has already cut off any port, so a colon left in the host marks an
    // IPv6 literal.
    if (host.find(':') != std::string::npos) return fmt::format("rtsp://[{}]:554/", host);
    return fmt::format("rtsp://{}:554/", host);
}

}  // namespace

// The time goes into the MessageID to tell one probe from another. The text is a format string, so
// a literal brace added to it would have to be doubled.
std::string build_probe(std::uint64_t millis) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"\n"
        " xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"\n"
        " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"\n"
        " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">\n"
        "  <e:Header>\n"
        "    <w:MessageID>uuid:tarnivell-{}</w:MessageID>\n"
        "    <w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>\n"
        "    <w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>\n"
        "  </e:Header>\n"
        "  <e:Body>\n"
        "    <d:Probe>\n"
        "      <d:Types>dn:NetworkVideoTransmitter</d:Types>\n"
        "    </d:Probe>\n"
        "  </e:Body>\n"
        "</e:Envelope>",
        millis);
}

// The order of the prefixes decides, not the position in the text: the first prefix with both an
// opening and a closing tag wins. Only a tag without attributes matches. An empty element gives an
// empty string, and entities are returned undecoded.
std::optional<std::string> extract_xml_value(std::string_view xml, std::string_view element) {
    for (std::string_view prefix : {"d", "wsa", "wsadis", "dn", ""}) {
        const std::string open =
            prefix.empty() ? fmt::format("<{}>", element) : fmt::format("<{}:{}>", prefix, element);
        const std::string close =
            prefix.empty() ? fmt::format("</{}>", element) : fmt::format("</{}:{}>", prefix, element);
        const auto start = xml.find(open);
        if (start == std::string_view::npos) continue;
        const auto end = xml.find(close, start + open.size());
        if (end == std::string_view::npos) continue;
        return std::string(util::trim(xml.substr(start + open.size(), end - start - open.size())));
    }
    return std::nullopt;
}

// Returns what follows "/key/" in the first scope that has it: for the key name, a scope ending in
// "/name/Front%20Door/" gives "Front Door". Trailing slashes go first, so a scope that ends right
// after the key has no marker and is passed over. Only %20 is decoded.
std::optional<std::string> scope_value(const std::vector<std::string>& scopes, std::string_view key) {
    const std::string marker = fmt::format("/{}/", key);
    for (std::string scope : scopes) {
        while (!scope.empty() && scope.back() == '/') scope.pop_back();
        const auto at = scope.find(marker);
        if (at == std::string::npos) continue;
        const std::string_view rest = std::string_view(scope).substr(at + marker.size());
        std::string value;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest.substr(i, 3) == "%20") {
                value.push_back(' ');
                i += 2;
            } else {
                value.push_back(rest[i]);
            }
        }
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::optional<std::string> host_from_service_url(std::string_view service_url) {
    std::string_view rest = service_url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest = rest.substr(scheme + 3);
        if (const auto again = rest.find("://"); again != std::string_view::npos) rest = rest.substr(0, again);
    }
    rest = util::trim(rest.substr(0, rest.find('/')));
    // The last @ counts, so a user part that itself contains one is dropped whole: "u:p@x@cam"
    // gives "cam".
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    // Brackets are handled before the port is cut, because the colons inside an IPv6 literal would
    // otherwise end the host early.
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(rest.substr(1, close - 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

// Works on the message text, not the error number, and the first match wins. It knows English
// wording only; anything else becomes io_failure.
std::string classify_onvif_io_reason(std::string_view error_text) {
    const std::string text = util::ascii_lower(error_text);
    auto has = [&text](std::string_view words) { return text.find(words) != std::string::npos; };
    if (has("permission denied")) return "permission_denied";
    if (has("address already in use")) return "local_socket_in_use";
    if (has("no route to host") || has("network is unreachable") || has("host is down")) return "network_unreachable";
    if (has("timed out")) return "timeout";
    return "io_failure";
}

std::optional<OnvifDiscoveryDevice> device_from_reply(std::string_view datagram) {
    if (!util::is_valid_utf8(datagram)) return std::nullopt;
    auto address = extract_xml_value(datagram, "Address");
    if (!address) return std::nullopt;
    // The element may list several URLs separated by white space; the first one supplies both the
    // service URL and the host.
    const auto xaddrs = split_white(extract_xml_value(datagram, "XAddrs").value_or(""));
    if (xaddrs.empty()) return std::nullopt;
    auto host = host_from_service_url(xaddrs.front());
    if (!host) return std::nullopt;
    OnvifDiscoveryDevice device;
    device.id = std::move(*address);
    device.service_url = xaddrs.front();
    device.host = *host;
    device.scopes = split_white(extract_xml_value(datagram, "Scopes").value_or(""));
    // The hardware scope is looked up only when there is no name scope, and the host is the last
    // resort.
    device.display_name = scope_value(device.scopes, "name")
                              .or_else([&] { return scope_value(device.scopes, "hardware"); })
                              .value_or(device.host);
    device.suggested_rtsp_url = suggested_rtsp_url(device.host);
    return device;
}

Result<std::vector<OnvifDiscoveryDevice>> discover_onvif_devices() {
    Socket socket;
    socket.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel pick a free port; the probe leaves from it and the replies come back
    // to it.
    local.sin_port = 0;
    // When socket fails, bind is not tried, so errno still belongs to the call that failed.
    if (socket.fd < 0 || ::bind(socket.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return std::unexpected(io_failure("Unable to bind a local UDP socket for ONVIF discovery.", errno));
    }
    // Wakes recv every 300 ms so that the loop can check its deadline; on a silent network it
    // would otherwise block for good.
    const timeval read_timeout{0, 300 * 1000};
    if (::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout) != 0) {
        return std::unexpected(io_failure("Unable to configure the ONVIF discovery timeout.", errno));
    }
    const std::string probe = build_probe(util::now_millis());
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(3702);
    ::inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    if (::sendto(socket.fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) <
        0) {
        return std::unexpected(io_failure("Unable to send the ONVIF discovery probe on the local network.", errno));
    }
    // The steady clock keeps the wait unaffected by changes to the system time. A recv begun just
    // before the deadline can add its own 300 ms, about 2.1 s in total.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1800);
    std::map<std::string, OnvifDiscoveryDevice> devices;  // ordered by id, a later reply replaces
    std::vector<char> buffer(kReceiveBuffer);
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t got = ::recv(socket.fd, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            const int error = errno;
            // A read time-out or an interrupting signal is no failure here; the loop goes back to
            // the deadline check. Other errors end the search and drop the devices found so far.
            if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT || error == EINTR) continue;
            return std::unexpected(io_failure("ONVIF discovery stopped while waiting for device replies.", error));
        }
        if (auto device = device_from_reply(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            devices.insert_or_assign(device->id, std::move(*device));
        }
    }
    // Moving out of the map keeps the order by id. With no replies the result is an empty list,
    // not an error.
    std::vector<OnvifDiscoveryDevice> out;
    out.reserve(devices.size());
    for (auto& [id, device] : devices) out.push_back(std::move(device));
    return out;
}

}  // namespace tarnivell::onvif
