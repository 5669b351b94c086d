// RTSP passwords between the state file and the credential store.
#include <gtest/gtest.h>

#include "fixture.hpp"

using tarnivell::contracts::AuthCredentials;
using tarnivell::contracts::RtspHistoryEntry;
using tarnivell::test::StorageHome;

namespace {

RtspHistoryEntry entry(const std::string& id, std::optional<std::string> password, const std::string& url = "") {
    return RtspHistoryEntry{id,
                            "Cam " + id,
                            url.empty() ? "rtsp://" + id + "/s" : url,
                            AuthCredentials{std::string("admin"), std::move(password)},
                            "2026-03-14T10:15:30.000Z"};
}

TEST(Credentials, PasswordsLiveInTheStoreAndComeBackAfterARestart) {
    StorageHome h;
    {
        // The inner scope destroys this service before the restart below, so the password can come
        // back only through the state file and the store.
        auto service = h.start();
        service->upsert_rtsp_history(entry("cam-1", "s3cret \"quoted\""));
        ASSERT_EQ(service->rtsp_history()[0].auth->password, "s3cret \"quoted\"");
    }
    const std::string text = h.state_text();
    // Searches for the part before the quotes, because JSON would escape those and a search for
    // the full password could miss it.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_NE(text.find("\"username\": \"admin\",\n        \"password\": null"), std::string::npos) << text;
    EXPECT_EQ(h.credentials->items.at("cam-1"), "s3cret \"quoted\"");

    auto restarted = h.start();
    ASSERT_EQ(restarted->rtsp_history().size(), 1u);
    EXPECT_EQ(restarted->rtsp_history()[0].auth->password, "s3cret \"quoted\"");
    restarted->remove_rtsp_history("cam-1");
    EXPECT_TRUE(h.credentials->items.empty());
}

TEST(Credentials, ItemsGoOnlyWithTheEntriesThatLeaveTheHistory) {
    StorageHome h;
    auto service = h.start();
    service->upsert_rtsp_history(entry("a", "pa"));
    service->upsert_rtsp_history(entry("b", "pb"));
    service->upsert_rtsp_history(entry("c", std::nullopt));
    // Two items for three entries: an entry without a password puts nothing in the store.
    EXPECT_EQ(h.credentials->items.size(), 2u);

    // Same url as "a" under a new id: "a" leaves, its item with it.
    service->upsert_rtsp_history(entry("a2", "pa2", "rtsp://a/s"));
    EXPECT_FALSE(h.credentials->items.contains("a"));
    EXPECT_EQ(h.credentials->items.at("a2"), "pa2");

    // "b" again, now without a password: the old item is stale.
    service->upsert_rtsp_history(entry("b", std::nullopt));
    EXPECT_FALSE(h.credentials->items.contains("b"));

    // Pushed past the twenty kept.
    for (int i = 0; i < 20; ++i) service->upsert_rtsp_history(entry("n" + std::to_string(i), std::nullopt));
    // By now a2 holds the one item left. The twenty new entries fill the history and push out a2,
    // b and c, so the store must end up empty.
    EXPECT_EQ(service->rtsp_history().size(), 20u);
    EXPECT_TRUE(h.credentials->items.empty());
}

TEST(Credentials, ALoadThatCannotReadAPasswordDeletesNothing) {
    StorageHome h;
    {
        auto service = h.start();
        service->upsert_rtsp_history(entry("keep", "pk"));
        service->upsert_rtsp_history(entry("other", "po"));
    }
    // Affects lookup alone. Removing and listing accounts still work in the fake, so a deletion
    // attempted by mistake would go through and show up in items.
    h.credentials->fail_lookup = true;  // e.g. a keyring that stays locked
    auto service = h.start();
    for (const auto& e : service->rtsp_history()) EXPECT_FALSE(e.auth->password) << e.source_id;
    // Start-up write and later changes keep both items...
    tarnivell::contracts::AppSettingsPatch patch;
    // An unrelated change makes the service save while its entries hold no password in memory.
    // That gap must not be taken for a password the user cleared.
    patch.locale = "zh-CN";
    ASSERT_TRUE(service->update_app_settings(std::move(patch)));
    EXPECT_EQ(h.credentials->items.size(), 2u);
    // ...until their entries really go.
    service->remove_rtsp_history("other");
    EXPECT_FALSE(h.credentials->items.contains("other"));
    EXPECT_EQ(h.credentials->items.at("keep"), "pk");

    h.credentials->fail_lookup = false;
    EXPECT_EQ(h.start()->rtsp_history()[0].auth->password, "pk");
}

TEST(Credentials, AStoreThatFailsNeverFailsASaveOrALoad) {
    StorageHome h;
    h.credentials->fail_everything = true;
    auto service = h.start();
    service->upsert_rtsp_history(entry("cam", "pw"));
    // The failed store call loses nothing for the running service, and the password is not written
    // to the state file as a substitute either.
    EXPECT_EQ(service->rtsp_history()[0].auth->password, "pw");  // kept in memory
    EXPECT_NE(h.state_text().find("\"sourceId\": \"cam\""), std::string::npos);
    EXPECT_EQ(h.state_text().find("\"pw\""), std::string::npos);
    // Once the store answers again, the next save moves the password in.
    h.credentials->fail_everything = false;
    // No entry changes between the failure and this save, so the save itself has to retry
    // passwords that never reached the store.
    ASSERT_TRUE(service->persist_state());
    EXPECT_EQ(h.credentials->items.at("cam"), "pw");
}

TEST(Credentials, StartUpMovesClearPasswordsInAndSweepsOrphans) {
    StorageHome h;
    tarnivell::test::put_file(
        h.state_file(),
        R"({"rtspHistory":[{"sourceId":"clear","displayName":"d","url":"rtsp://x/","auth":{"username":null,"password":"in-file"},"lastConnectedAt":"t"}]})");
    // An account with no matching history entry, which start-up has to remove.
    h.credentials->items["gone-entry"] = "old";
    auto service = h.start();
    EXPECT_EQ(service->rtsp_history()[0].auth->password, "in-file");
    // Comparing the whole map checks both halves at once: "clear" was moved in and "gone-entry"
    // was swept out.
    EXPECT_EQ(h.credentials->items, (std::map<std::string, std::string>{{"clear", "in-file"}}));
    // Start-up must also rewrite the state file, or the clear password would stay on disk after
    // the move.
    EXPECT_EQ(h.state_text().find("in-file"), std::string::npos);
}

}  // namespace
