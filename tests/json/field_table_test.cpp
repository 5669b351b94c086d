// The field-table machinery as other modules use it for records of their own:
// a root record whose every key has a default, nested lists of records and
// optional values with defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "contracts/records.hpp"
#include "json/json.hpp"

namespace sample {

using tarnivell::contracts::MediaItem;
namespace json = tarnivell::json;

inline std::atomic<int> defaults_made{0};

struct Root {
    std::vector<MediaItem> items;
    std::string id;
    std::optional<std::string> picked;
    bool flag = false;

    // A fresh id each time the defaults are made, like an installation id.
    static Root make_default() { return {{}, "id-" + std::to_string(++defaults_made), std::nullopt, false}; }
    friend bool operator==(const Root&, const Root&) = default;
};

constexpr auto json_record(std::type_identity<Root>) {
    return json::record("Root",
                        json::with_default("items", &Root::items),
                        json::with_default("id", &Root::id),
                        json::with_default("picked", &Root::picked),
                        json::with_default("flag", &Root::flag));
}

}  // namespace sample

namespace {

using sample::Root;
namespace json = tarnivell::json;

TEST(FieldTable, EveryKeyWithADefaultTakesItWhenAbsent) {
    auto empty = json::from_text<Root>("{}");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->items.empty());
    EXPECT_EQ(empty->id.rfind("id-", 0), 0u);
    EXPECT_FALSE(empty->picked);

    auto partial = json::from_text<Root>(R"({"id":"kept","picked":null})");
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_EQ(partial->id, "kept");
    EXPECT_FALSE(partial->picked);

    // A short array takes the defaults of the keys it does not reach.
    auto short_array = json::from_text<Root>(R"([[], "a"])");
    ASSERT_TRUE(short_array) << short_array.error();
    EXPECT_EQ(short_array->id, "a");
    EXPECT_FALSE(short_array->flag);
    auto empty_array = json::from_value<Root>(nlohmann::json::array());
    EXPECT_TRUE(empty_array) << empty_array.error();
}

TEST(FieldTable, RootFailuresAreWholeAndNamed) {
    const struct {
        bool text;
        const char* in;
        const char* err;
    } cases[] = {
        {true, R"([[],"a",null,false,1])", "trailing characters at line 1 column 20"},
        {false, R"([[],"a",null,false,1])", "invalid length 5, expected fewer elements in array"},
        {true, R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        {true, "7", "invalid type: integer `7`, expected struct Root at line 1 column 1"},
        {true, R"({"items":[{"path":"p","mediaType":"image"}]})", "missing field `createdAt` at line 1 column 42"},
        {true, R"({"flag":true,"flag":true})", "duplicate field `flag` at line 1 column 19"},
        {true, R"({"flag":true} {})", "trailing characters at line 1 column 15"},
    };
    for (const auto& c : cases) {
        auto r = c.text ? json::from_text<Root>(c.in) : json::from_value<Root>(nlohmann::json::parse(c.in));
        ASSERT_FALSE(r) << c.in;
        EXPECT_EQ(r.error(), c.err) << c.in;
    }
}

TEST(FieldTable, PrettyRoundTripKeepsNestedRecords) {
    Root root = Root::make_default();
    root.items.push_back({"/m/a.jpg", "image", "1", "Cam", 640, 480, std::nullopt, std::nullopt});
    root.items.push_back({"/m/b.mp4", "video", "2", std::nullopt, std::nullopt, std::nullopt, 3.0, "/m/b.poster.jpg"});
    root.picked = "/media";
    const std::string text = json::to_pretty(root);
    EXPECT_EQ(text.substr(0, 16), "{\n  \"items\": [\n ");
    EXPECT_NE(text.back(), '\n');
    auto back = json::from_text<Root>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, root);
}

}  // namespace
