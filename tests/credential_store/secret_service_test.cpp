#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "../peers/dbus_session.hpp"
#include "platform/credential_store.hpp"

using tarnivell::platform::SecretServiceCredentialStore;

namespace {

// GIO keeps one session bus per process, so every test of this program shares
// one private bus with an unlocked keyring, stopped when the program ends.
class SessionEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        session_ = std::make_unique<tarnivell::test_peers::DbusSession>(true);
        session_->export_to_environment();
    }
    void TearDown() override { session_.reset(); }
    static std::unique_ptr<tarnivell::test_peers::DbusSession> session_;
};
std::unique_ptr<tarnivell::test_peers::DbusSession> SessionEnvironment::session_;
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

tarnivell::test_peers::DbusSession& session() {
    return *SessionEnvironment::session_;
}

class SecretServiceTest : public ::testing::Test {
protected:
    SecretServiceCredentialStore store;
};

TEST_F(SecretServiceTest, StoresReplacesListsAndDeletesItems) {
    ASSERT_TRUE(store.store("rtsp:cam-1", "first secret"));
    ASSERT_TRUE(store.store("rtsp:cam-1", "second secret"));
    ASSERT_TRUE(store.store("manual-rtsp-2", "p\xC3\xA4ss"));

    auto found = store.lookup("rtsp:cam-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->value_or(""), "second secret");

    auto accounts = store.accounts();
    ASSERT_TRUE(accounts);
    std::sort(accounts->begin(), accounts->end());
    EXPECT_EQ(*accounts, (std::vector<std::string>{"manual-rtsp-2", "rtsp:cam-1"}));

    ASSERT_TRUE(store.remove("rtsp:cam-1"));
    found = store.lookup("rtsp:cam-1");
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value());
    // Deleting what is not there is not a failure.
    EXPECT_TRUE(store.remove("rtsp:cam-1"));
    EXPECT_EQ(store.lookup("manual-rtsp-2")->value_or(""), "p\xC3\xA4ss");
}

TEST_F(SecretServiceTest, UnknownAccountHasNoPassword) {
    auto found = store.lookup("never-stored");
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value());
}

TEST_F(SecretServiceTest, ACallToAFrozenStoreEndsAtItsTimeOut) {
    // libsecret keeps one connection to the service per process: it is made while the
    // keyring still answers, with all the time a loaded machine needs, and the store with
    // the short time-out then finds it made.
    SecretServiceCredentialStore patient(std::chrono::seconds(30));
    ASSERT_TRUE(patient.store("warm-up", "x"));
    SecretServiceCredentialStore quick(std::chrono::milliseconds(300));
    session().freeze_keyring();
    const auto start = std::chrono::steady_clock::now();
    auto found = quick.lookup("warm-up");
    auto stored = quick.store("other", "y");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(found);
    EXPECT_FALSE(stored);
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

}  // namespace
