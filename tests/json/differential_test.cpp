// Our text reader against nlohmann's parser on mutated documents: both must
// agree on what is well-formed and, where both accept, on the value.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace {

namespace json = tarnivell::json;

TEST(Differential, AgreesWithAnIndependentParserOnMutatedText) {
    const std::vector<std::string> corpus = {
        R"({"settings":{"locale":"zh-CN","n":[1,-2,3.5e2,0,-0.0,1E-3]},"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
        R"([null,true,false,"",[],{},[[{"a":[]}]],18446744073709551615,18446744073709551616,-9223372036854775808])",
        "  {\"k\" : \"caf\xC3\xA9 \xE6\xB5\x8B\xE8\xAF\x95\" , \"e\" : [ ] }\n",
        R"({"a":{"b":{"c":{"d":[1,2,{"e":"f"}]}}},"g":-12.5e-1})",
    };
    const std::string alphabet = "{}[]\",:.-+eE0129 \\/ubntfrl\xC3\xA9\xED\xA0\x80\x01\x7F";
    std::mt19937 rng(20261215);
    int accepted = 0, rejected = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = corpus[rng() % corpus.size()];
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0: text.erase(at, 1); break;
                case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
                default: text[at] = alphabet[rng() % alphabet.size()]; break;
            }
        }
        const auto ours = json::parse(text);
        const bool theirs = nlohmann::json::accept(text);
        ASSERT_EQ(ours.has_value(), theirs) << "text: " << text << "\nours: " << (ours ? "accepted" : ours.error());
        if (ours) {
            ++accepted;
            EXPECT_EQ(*ours, nlohmann::json::parse(text)) << text;
            // What we write reads back to the same value.
            EXPECT_EQ(*json::parse(json::to_compact(*ours)), *ours) << text;
        } else {
            ++rejected;
            EXPECT_NE(ours.error().find(" at line "), std::string::npos) << ours.error();
        }
    }
    // Both outcomes must actually have been exercised.
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(rejected, 1000);
}

}  // namespace
