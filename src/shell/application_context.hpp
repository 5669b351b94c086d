#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/app_error.hpp"

namespace tarnivell::shell {

// One embedded web asset: Brotli-compressed bytes keyed by the absolute path the
// page asks for ("/index.html", "/assets/index-<hash>.js").
struct EmbeddedAsset {
    std::string_view path;
    std::string_view content_type;
    std::span<const std::uint8_t> brotli;
    std::size_t plain_size = 0;
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

    // The asset for a request path. "index.html" (the window's relative URL) is the
    // same asset as "/index.html"; every other path must match exactly.
    const EmbeddedAsset* find(std::string_view request_path) const;
    std::span<const EmbeddedAsset> assets() const { return assets_; }

private:
    std::span<const EmbeddedAsset> assets_;
};

// Decompresses one asset; a table entry whose bytes do not inflate to its recorded
// size is reported, never served half.
[[nodiscard]] Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The content type the scheme handler answers for a path, by its extension.
std::string_view content_type_for_path(std::string_view path);

struct AppIdentity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string author;
    std::string package_name;
};

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 800;
    int height = 600;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
};

// Raw RGBA pixels of the default window icon.
struct IconImage {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;
};

// Everything the desktop shell runs with: built once at start-up, never changed.
struct ApplicationContext {
    AppIdentity identity;
    std::vector<WindowConfig> windows;
    AssetTable assets;
    IconImage icon;
    // The page's development server; the window loads it instead of the embedded
    // table only in development builds.
    std::string dev_url;
    bool use_dev_server = false;
    // Shell operations the page of window "main" may call ("window:set-fullscreen").
    std::vector<std::string> permissions;

    const WindowConfig* window(std::string_view label) const;
    bool permits(std::string_view operation) const;
};

// Checks the values that are parsed rather than copied: the version must be
// "major.minor.patch" and the development URL an http URL with a host.
[[nodiscard]] Status check_context(const ApplicationContext& context);

// Generated at build time from config/app.json and the built page in dist/.
[[nodiscard]] Result<ApplicationContext> build_application_context();

}  // namespace tarnivell::shell
