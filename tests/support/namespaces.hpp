#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"

// ctest's time-out of a case (tests/sanitizers/sanitizers.cmake).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNIVELL_TEST_TIMEOUT_SECONDS 900
#else
#define TARNIVELL_TEST_TIMEOUT_SECONDS 300
#endif

// A test that needs namespaces of its own (a network with only loopback, a mount
// nobody else sees) runs itself again as a child of unshare(1). A process with
// threads cannot enter a new user namespace, and a user who is not root gets the
// rights to make the others only in one: the child is a fresh process, root of a
// user namespace of its own when we are not root.
namespace tarnivell::test {

inline constexpr const char* kInNamespacesVariable = "TARNIVELL_TEST_IN_NAMESPACES";

// This process is the child of rerun_in_namespaces.
inline bool in_test_namespaces() {
    return std::getenv(kInNamespacesVariable) != nullptr;
}

// Runs the current test case again inside new namespaces (unshare(1) options,
// e.g. "--net"; `with_user` adds a user namespace whose root is the caller, as
// it always is when the caller is not root). The case passes, fails or skips as
// it did inside; it skips here only when the kernel refuses the namespaces.
inline void rerun_in_namespaces(std::vector<std::string> options, bool with_user = false) {
    std::vector<std::string> argv{"unshare"};
    if (with_user || ::geteuid() != 0) {
        argv.push_back("--user");
        argv.push_back("--map-root-user");
    }
    argv.insert(argv.end(), options.begin(), options.end());
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0) << "cannot name this test program";
    argv.emplace_back(self, static_cast<std::size_t>(n));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    argv.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());

    platform::RunOptions run;
    run.env = {{kInNamespacesVariable, "1"}};
    // Ended before ctest would end us, so what the case printed inside is reported.
    run.timeout = std::chrono::seconds(TARNIVELL_TEST_TIMEOUT_SECONDS - 20);
    auto child = platform::run(argv, run);
    ASSERT_TRUE(child) << "cannot start unshare: " << child.error().message;
    const std::string& out = child->stdout_bytes;
    const std::string& err = child->stderr_bytes;
    // unshare(1) that fails says so before the test program starts.
    if (out.find("[==========]") == std::string::npos && err.rfind("unshare: ", 0) == 0) {
        GTEST_SKIP() << "the kernel refuses the namespaces: " << err;
    }
    ASSERT_FALSE(child->timed_out) << "the case inside the namespaces did not end:\n" << out << err;
    ASSERT_TRUE(child->success()) << "the case failed inside the namespaces:\n" << out << err;
    if (out.find("[  SKIPPED ] 1 test") != std::string::npos) {
        GTEST_SKIP() << "skipped inside the namespaces:\n" << out;
    }
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << "the case did not run inside:\n" << out << err;
}

}  // namespace tarnivell::test
