// Build-time generator of build_application_context(): reads config/app.json (the
// version comes from the build, which has it from CMake's project) and the built page (dist/), compresses the three
// assets with Brotli, decodes the window icon to raw RGBA, and writes one C++ source holding all of it. All of it is
// gathered and checked first; only then is the source written.
//
// usage: tarnivell-generate-context <config/app.json> <version> <out.cpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <fmt/format.h>
#include <png.h>
#include <nlohmann/json.hpp>

#include "shell/application_context.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "tarnivell-generate-context: %s\n", message.c_str());
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) die(fmt::format("cannot read {}", path.string()));
    std::string data(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (!in) die(fmt::format("cannot read {}", path.string()));
    return data;
}

std::string brotli(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY,
                               BROTLI_DEFAULT_WINDOW,
                               BROTLI_MODE_GENERIC,
                               plain.size(),
                               reinterpret_cast<const std::uint8_t*>(plain.data()),
                               &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        die("brotli compression failed");
    }
    out.resize(size);
    return out;
}

// Three-digit octal escapes never run into the next character, unlike \x.
std::string c_literal(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 4 + bytes.size() / 16 + 8);
    out += '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0 && i % 64 == 0) out += "\"\n\"";
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += '\\';
        out += static_cast<char>('0' + ((b >> 6) & 7));
        out += static_cast<char>('0' + ((b >> 3) & 7));
        out += static_cast<char>('0' + (b & 7));
    }
    out += '"';
    return out;
}

std::string quoted(const std::string& text) {
    return json(text).dump();
}

struct Rgba {
    int width = 0;
    int height = 0;
    std::string pixels;
};

Rgba decode_png_rgba(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const std::string data = read_file(path);
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        die(fmt::format("{}: {}", path.string(), image.message));
    }
    image.format = PNG_FORMAT_RGBA;
    Rgba out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.assign(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        die(fmt::format("{}: {}", path.string(), image.message));
    }
    return out;
}

const json& field(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) die(fmt::format("app.json lacks \"{}\"", key));
    return object.at(key);
}

std::string text(const json& object, const char* key) {
    const json& value = field(object, key);
    if (!value.is_string()) die(fmt::format("app.json: \"{}\" must be a string", key));
    return value.get<std::string>();
}

// Everything the generated source holds, read and checked before any of it is
// written; the identity and the windows in the very records the source fills.
struct PageAsset {
    std::string route;  // "/index.html", "/assets/index-<hash>.js"
    std::string compressed;
    std::uintmax_t size = 0;
};

struct ContextInputs {
    std::vector<PageAsset> assets;
    Rgba icon;
    tarnivell::shell::AppIdentity identity;
    std::vector<tarnivell::shell::WindowConfig> windows;
    std::string dev_url;
    std::vector<std::string> permissions;
};

// ---- gathering

json read_config(const fs::path& config_path) {
    try {
        return json::parse(read_file(config_path));
    } catch (const std::exception& e) {
        die(fmt::format("{}: {}", config_path.string(), e.what()));
    }
}

// The page is exactly one entry document, one script and one stylesheet.
std::vector<std::pair<std::string, fs::path>> find_page_files(const fs::path& dist) {
    std::vector<std::pair<std::string, fs::path>> files;
    if (!fs::is_regular_file(dist / "index.html")) {
        die(fmt::format("{} has no index.html: build the page first (cd ui && npm run build)", dist.string()));
    }
    files.emplace_back("/index.html", dist / "index.html");
    const std::regex asset_name(R"(index-[A-Za-z0-9_-]{8}\.(js|css))");
    int scripts = 0;
    int styles = 0;
    if (fs::is_directory(dist / "assets")) {
        for (const auto& entry : fs::directory_iterator(dist / "assets")) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || !std::regex_match(name, asset_name)) {
                die(fmt::format("unexpected file in {}: {}", (dist / "assets").string(), name));
            }
            (name.ends_with(".js") ? scripts : styles) += 1;
            files.emplace_back("/assets/" + name, entry.path());
        }
    }
    for (const auto& entry : fs::directory_iterator(dist)) {
        const std::string name = entry.path().filename().string();
        if (name != "index.html" && name != "assets")
            die(fmt::format("unexpected file in {}: {}", dist.string(), name));
    }
    if (scripts != 1 || styles != 1) {
        die(fmt::format("{} must hold exactly one index-<hash>.js and one index-<hash>.css", dist.string()));
    }
    return files;
}

std::vector<PageAsset> read_page_assets(const fs::path& dist) {
    std::vector<PageAsset> assets;
    for (const auto& [route, path] : find_page_files(dist)) {
        assets.push_back(PageAsset{route, brotli(read_file(path)), fs::file_size(path)});
    }
    return assets;
}

Rgba read_window_icon(const json& config, const fs::path& config_dir) {
    const json& bundle = field(config, "bundle");
    const json& icons = field(bundle, "icon");
    fs::path png_icon;
    for (const auto& icon : icons) {
        if (icon.is_string() && icon.get<std::string>().ends_with(".png"))
            png_icon = config_dir / icon.get<std::string>();
    }
    if (png_icon.empty()) die("app.json: bundle.icon lists no .png");
    return decode_png_rgba(png_icon);
}

std::vector<tarnivell::shell::WindowConfig> read_windows(const json& app) {
    std::vector<tarnivell::shell::WindowConfig> windows;
    for (const auto& w : field(app, "windows")) {
        tarnivell::shell::WindowConfig entry;
        entry.label = text(w, "label");
        entry.url = text(w, "url");
        entry.title = text(w, "title");
        entry.width = field(w, "width").get<int>();
        entry.height = field(w, "height").get<int>();
        entry.center = field(w, "center").get<bool>();
        entry.resizable = field(w, "resizable").get<bool>();
        entry.decorations = field(w, "decorations").get<bool>();
        entry.fullscreen = field(w, "fullscreen").get<bool>();
        entry.maximized = field(w, "maximized").get<bool>();
        entry.visible = field(w, "visible").get<bool>();
        windows.push_back(std::move(entry));
    }
    return windows;
}

std::vector<std::string> read_permissions(const json& app) {
    std::vector<std::string> permissions;
    const json& security = field(app, "security");
    for (const auto& capability : field(security, "capabilities")) {
        for (const auto& permission : field(capability, "permissions")) {
            permissions.push_back(permission.get<std::string>());
        }
    }
    return permissions;
}

ContextInputs gather_inputs(const fs::path& config_path, const std::string& version) {
    const fs::path config_dir = config_path.parent_path();
    const json config = read_config(config_path);
    const json& build = field(config, "build");
    ContextInputs in;
    in.assets = read_page_assets((config_dir / text(build, "frontendDist")).lexically_normal());
    in.icon = read_window_icon(config, config_dir);
    in.identity = tarnivell::shell::AppIdentity{text(config, "productName"),
                                                version,
                                                text(config, "identifier"),
                                                text(config, "description"),
                                                text(config, "author"),
                                                text(config, "packageName")};
    const json& app = field(config, "app");
    in.windows = read_windows(app);
    in.dev_url = text(build, "devUrl");
    in.permissions = read_permissions(app);
    return in;
}

// ---- writing

void write_data(std::ostream& out, const ContextInputs& in) {
    for (std::size_t i = 0; i < in.assets.size(); ++i) {
        out << "const char kAsset" << i << "[] =\n" << c_literal(in.assets[i].compressed) << ";\n\n";
    }
    out << "const char kIconRgba[] =\n" << c_literal(in.icon.pixels) << ";\n\n";
    out << "std::span<const std::uint8_t> bytes_of(const char* data, std::size_t size_with_nul) {\n"
        << "    return {reinterpret_cast<const std::uint8_t*>(data), size_with_nul - 1};\n}\n\n";
    out << "const EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < in.assets.size(); ++i) {
        const PageAsset& asset = in.assets[i];
        out << "    {" << quoted(asset.route) << ", content_type_for_path(" << quoted(asset.route)
            << "), bytes_of(kAsset" << i << ", sizeof(kAsset" << i << ")), " << asset.size << "u},\n";
    }
    out << "};\n\n";
}

void write_build_function(std::ostream& out, const ContextInputs& in) {
    out << "Result<ApplicationContext> build_application_context() {\n"
        << "    try {\n"
        << "        ApplicationContext context;\n"
        << "        context.identity = AppIdentity{" << quoted(in.identity.product_name) << ", "
        << quoted(in.identity.version) << ", " << quoted(in.identity.identifier) << ", "
        << quoted(in.identity.description) << ", " << quoted(in.identity.author) << ", "
        << quoted(in.identity.package_name) << "};\n";
    for (const tarnivell::shell::WindowConfig& w : in.windows) {
        out << "        context.windows.push_back(WindowConfig{" << quoted(w.label) << ", " << quoted(w.url) << ", "
            << quoted(w.title) << ", " << w.width << ", " << w.height << ", " << w.center << ", " << w.resizable << ", "
            << w.decorations << ", " << w.fullscreen << ", " << w.maximized << ", " << w.visible << "});\n";
    }
    out << "        context.assets = AssetTable(kAssets);\n"
        << "        context.icon = IconImage{" << in.icon.width << ", " << in.icon.height
        << ", bytes_of(kIconRgba, sizeof(kIconRgba))};\n"
        << "        context.dev_url = " << quoted(in.dev_url) << ";\n"
        << "#ifdef TARNIVELL_DEV_SERVER\n        context.use_dev_server = true;\n#endif\n";
    for (const std::string& permission : in.permissions) {
        out << "        context.permissions.emplace_back(" << quoted(permission) << ");\n";
    }
    out << "        if (auto checked = check_context(context); !checked) return std::unexpected(checked.error());\n"
        << "        return context;\n"
        << "    } catch (const std::exception& e) {\n"
        << "        return fail(\"CONTEXT_BUILD_FAILED\", e.what(), false);\n"
        << "    }\n}\n";
}

std::string generated_source(const ContextInputs& in) {
    std::ostringstream out;
    out << std::boolalpha;
    out << "// Generated by tarnivell-generate-context from config/app.json and dist/. Do not edit.\n"
        << "#include <cstdint>\n#include <exception>\n#include <span>\n#include <string_view>\n\n"
        << "#include \"shell/application_context.hpp\"\n\n"
        << "namespace tarnivell::shell {\nnamespace {\n\n";
    write_data(out, in);
    out << "}  // namespace\n\n";
    write_build_function(out, in);
    out << "\n}  // namespace tarnivell::shell\n";
    return out.str();
}

// Leaves an unchanged file alone so the app does not relink for nothing.
void write_if_changed(const fs::path& out_path, const std::string& generated) {
    if (fs::exists(out_path) && read_file(out_path) == generated) return;
    std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
    file << generated;
    if (!file) die(fmt::format("cannot write {}", out_path.string()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) die("usage: tarnivell-generate-context <config/app.json> <version> <out.cpp>");
    try {
        const ContextInputs inputs = gather_inputs(fs::absolute(argv[1]), argv[2]);
        write_if_changed(argv[3], generated_source(inputs));
    } catch (const std::exception& e) {
        die(e.what());
    }
    return 0;
}
