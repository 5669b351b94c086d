#include "util/log.hpp"

#include <gtest/gtest.h>

using namespace tarnivell;

TEST(Log, CaptureSeesEveryLineAndRestoresPrevious) {
    log::Capture outer;
    {
        log::Capture inner;
        log::write("[storage] one");
        log::write("[storage] two");
        EXPECT_EQ(inner.text(), "[storage] one\n[storage] two\n");
    }
    log::write("[preview] three");
    EXPECT_EQ(outer.text(), "[preview] three\n");
}

TEST(Log, KeyValueEscapesQuotesAndBackslashes) {
    EXPECT_EQ(log::kv("path", R"(a"b\c)"), R"(path="a\"b\\c")");
}
