#include <cstdint>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/application_context.hpp"
#include "shell/desktop_env.hpp"
#include "shell/page_origin.hpp"

namespace tarnivell::shell {
namespace {

std::vector<std::uint8_t> compress(const std::string& plain) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5,
                                      BROTLI_DEFAULT_WINDOW,
                                      BROTLI_MODE_GENERIC,
                                      plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()),
                                      &size,
                                      out.data()));
    out.resize(size);
    return out;
}

TEST(AssetTable, FindsTheThreeAssetsAndNothingElse) {
    const std::string html = "<!doctype html><html lang=\"zh-CN\"></html>";
    const std::string js(300000, 'x');  // larger than one decoder buffer
    const auto html_br = compress(html);
    const auto js_br = compress(js);
    const EmbeddedAsset assets[] = {
        {"/index.html", content_type_for_path("/index.html"), html_br, html.size()},
        {"/assets/index-AbCd1234.js", content_type_for_path("/assets/index-AbCd1234.js"), js_br, js.size()},
    };
    const AssetTable table(assets);

    ASSERT_NE(table.find("/index.html"), nullptr);
    EXPECT_EQ(table.find("index.html"), table.find("/index.html"));
    EXPECT_EQ(decompress_asset(*table.find("index.html")).value(), html);
    EXPECT_EQ(decompress_asset(*table.find("/assets/index-AbCd1234.js")).value(), js);
    for (const char* path : {"/",
                             "",
                             "/INDEX.HTML",
                             "/index.html/",
                             "assets/index-AbCd1234.js",
                             "/assets/",
                             "/assets/../index.html",
                             "//index.html"}) {
        EXPECT_EQ(table.find(path), nullptr) << path;
    }
    EXPECT_EQ(table.find("/index.html")->content_type, "text/html");
    EXPECT_EQ(table.find("/assets/index-AbCd1234.js")->content_type, "text/javascript");
    EXPECT_EQ(content_type_for_path("/assets/index-AbCd1234.css"), "text/css");
}

TEST(AssetTable, RefusesBytesThatDoNotInflateToTheRecordedSize) {
    const std::string plain = "body { color: red }";
    const auto good = compress(plain);
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    const std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5};
    const EmbeddedAsset cases[] = {
        {"/a.css", "text/css", good, plain.size() + 1},  // recorded size too large
        {"/a.css", "text/css", good, plain.size() - 1},  // too small
        {"/a.css", "text/css", truncated, plain.size()},
        {"/a.css", "text/css", garbage, plain.size()},
    };
    for (const auto& asset : cases) EXPECT_FALSE(decompress_asset(asset).has_value());
    EXPECT_EQ(decompress_asset({"/a.css", "text/css", good, plain.size()}).value(), plain);
}

TEST(PageOrigin, OnlyTheAppsOwnPages) {
    struct Case {
        UrlParts url;
        bool dev;
        bool expected;
    };
    const Case cases[] = {
        {{"tarnivell", "localhost", -1, false}, false, true},
        {{"tarnivell", "localhost", 8080, false}, false, false},
        {{"tarnivell", "evil.example", -1, false}, false, false},
        {{"tarnivell", "localhost", -1, true}, false, false},
        {{"http", "localhost", 1420, false}, false, false},  // dev server only in dev builds
        {{"http", "localhost", 1420, false}, true, true},
        {{"http", "localhost", 1421, false}, true, false},
        {{"http", "127.0.0.1", 1420, false}, true, false},
        {{"https", "localhost", 1420, false}, true, false},
        {{"file", "", -1, false}, true, false},
        {{"http", "127.0.0.1", 40000, false}, false, false},  // the MJPEG relay is not the app
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_app_origin(c.url, c.dev), c.expected) << c.url.scheme << "://" << c.url.host << ":" << c.url.port;
    }
}

TEST(DesktopEnv, PreferredLanguagesFollowLanguageThenLang) {
    using L = std::vector<std::string>;
    struct Case {
        std::optional<std::string_view> language, lang;
        L expected;
    };
    const Case cases[] = {
        {std::nullopt, "zh_CN.UTF-8", {"zh-CN"}},
        {"zh_CN:en_US", "en_US.UTF-8", {"zh-CN", "en-US"}},
        {"fr::de_DE@euro", "en_GB.UTF-8", {"fr", "de-DE", "en-GB"}},
        {"zh_CN", "C", {"en-US"}},  // LANGUAGE is ignored under the C locale
        {std::nullopt, "POSIX", {"en-US"}},
        {std::nullopt, std::nullopt, {"en-US"}},
        {"en_US:en_US", "en_US.UTF-8", {"en-US"}},
        {"x\"y", "de_AT.UTF-8", {"de-AT"}},
    };
    for (const auto& c : cases) EXPECT_EQ(preferred_languages(c.language, c.lang), c.expected);
    EXPECT_EQ(accept_language_header({"zh-CN", "en-US"}), "zh-CN,en-US");
}

TEST(DesktopEnv, ColorSchemeFromTheDesktopsSetting) {
    EXPECT_EQ(color_scheme_from("prefer-dark", std::nullopt), ColorScheme::dark);
    EXPECT_EQ(color_scheme_from("prefer-light", "Adwaita:dark"), ColorScheme::light);
    EXPECT_EQ(color_scheme_from("default", "Adwaita:dark"), ColorScheme::dark);
    EXPECT_EQ(color_scheme_from(std::nullopt, "Adwaita"), ColorScheme::light);
    EXPECT_EQ(color_scheme_from("default", std::nullopt), ColorScheme::unknown);
    EXPECT_EQ(color_scheme_from(std::nullopt, ""), ColorScheme::unknown);
}

TEST(ApplicationContext, ChecksTheParsedValues) {
    ApplicationContext context;
    context.identity.version = "2.4.6";
    context.dev_url = "http://localhost:1420/";
    WindowConfig main_window;
    main_window.label = "main";
    context.windows.push_back(main_window);
    EXPECT_TRUE(check_context(context).has_value());
    for (const char* version : {"2.4", "2.4.6.8", "v2.4.6", "2..6", "2.4.x", ""}) {
        auto bad = context;
        bad.identity.version = version;
        EXPECT_FALSE(check_context(bad).has_value()) << version;
    }
    for (const char* url : {"localhost:1420", "http://", "http:///x", "ftp://localhost/"}) {
        auto bad = context;
        bad.dev_url = url;
        EXPECT_FALSE(check_context(bad).has_value()) << url;
    }
    auto no_main = context;
    no_main.windows.front().label = "other";
    EXPECT_FALSE(check_context(no_main).has_value());

    context.permissions = {"window:set-fullscreen"};
    EXPECT_TRUE(context.permits("window:set-fullscreen"));
    EXPECT_FALSE(context.permits("window:set-title"));
    EXPECT_FALSE(context.permits("window:set-fullscreen "));
}

}  // namespace
}  // namespace tarnivell::shell
