/*
 * Serves the shell's built-in data: it finds embedded assets by path, unpacks them and names their
 * content type, and it answers which windows and permissions the configuration holds.
 * check_context tests a context's version, development URL and main window, and reports the first
 * problem it meets.
 */
#include "shell/application_context.hpp"

#include <algorithm>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace tarnivell::shell {

const EmbeddedAsset* AssetTable::find(std::string_view request_path) const {
    std::string_view path = request_path;
    // Only this one name is accepted without its leading slash; other paths must match the table
    // exactly.
    if (path == "index.html") path = "/index.html";
    for (const auto& asset : assets_) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string plain(asset.plain_size, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written, hence the
    // second comparison below.
    std::size_t decoded_size = plain.size();
    // One extra byte of room would hide a table whose recorded size is too small;
    // the decoder must end exactly at the recorded size.
    const auto status = BrotliDecoderDecompress(
        asset.brotli.size(), asset.brotli.data(), &decoded_size, reinterpret_cast<std::uint8_t*>(plain.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.plain_size) {
        return fail(codes::CAMERA_OPEN_FAILED, fmt::format("Unable to decompress the embedded asset {}.", asset.path));
    }
    return plain;
}

std::string_view content_type_for_path(std::string_view path) {
    const auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
    if (ends_with(".html")) return "text/html";
    if (ends_with(".js") || ends_with(".mjs")) return "text/javascript";
    if (ends_with(".css")) return "text/css";
    if (ends_with(".json")) return "application/json";
    if (ends_with(".svg")) return "image/svg+xml";
    if (ends_with(".png")) return "image/png";
    if (ends_with(".woff2")) return "font/woff2";
    // Suffixes are compared case-sensitively, so "A.PNG" ends up here as well.
    return "application/octet-stream";
}

// The pointer leads into the windows of this context and is valid only while they are unchanged;
// null means no such label.
const WindowConfig* ApplicationContext::window(std::string_view label) const {
    const auto it = std::ranges::find(windows, label, &WindowConfig::label);
    return it == windows.end() ? nullptr : &*it;
}

// Needs an exact entry: there are no wildcards or prefixes, and an empty list permits nothing.
bool ApplicationContext::permits(std::string_view operation) const {
    return std::ranges::find(permissions, operation) != permissions.end();
}

namespace {

bool is_version(std::string_view text) {
    int parts = 0;
    while (true) {
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits == 0) return false;
        ++parts;
        text.remove_prefix(digits);
        if (text.empty()) return parts == 3;
        if (text.front() != '.' || parts == 3) return false;
        text.remove_prefix(1);
    }
}

}  // namespace

Status check_context(const ApplicationContext& context) {
    if (!is_version(context.identity.version)) {
        return fail("CONTEXT_BUILD_FAILED", fmt::format("invalid version \"{}\"", context.identity.version), false);
    }
    const std::string_view url = context.dev_url;
    if (!url.starts_with("http://") || url.size() <= 7 || url[7] == '/' || url[7] == ':') {
        return fail("CONTEXT_BUILD_FAILED", fmt::format("invalid development URL \"{}\"", context.dev_url), false);
    }
    if (context.window("main") == nullptr) {
        return fail("CONTEXT_BUILD_FAILED", "the configuration declares no window \"main\"", false);
    }
    return {};
}

}  // namespace tarnivell::shell
