/*
 * Checks that a log capture collects whole lines while it is the innermost one and gives
 * collection back when it ends, and that key-value text is quoted without escaping.
 */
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

TEST(Log, KeyValueCarriesTheValueUnchanged) {
    EXPECT_EQ(log::kv("path", R"(a"b\c)"), R"(path="a"b\c")");
    EXPECT_EQ(log::kv("filter", R"(fps=6,scale=min(960\,iw):-2)"), R"(filter="fps=6,scale=min(960\,iw):-2")");
}
