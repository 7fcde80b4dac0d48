// Whether process-wide locks still work for a thread that takes them while
// the process exits, after the static destructors ran: each lock is made
// after an exit handler is registered, so a static one is destroyed before
// the handler takes it again.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace exitlocks {
inline std::vector<std::function<void()>>& Uses() {
    static auto* uses = new std::vector<std::function<void()>>;
    return *uses;
}
inline void UseAll() {
    for (const auto& use : Uses())
        use();
}
} // namespace exitlocks

// Each use takes one lock. Runs in a fresh process (the threadsafe death
// test style starts one), so no earlier test made the locks before the
// handler was registered.
inline void ExpectLocksUsableAtExit(std::vector<std::function<void()>> uses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            exitlocks::Uses() = std::move(uses);
            std::atexit(exitlocks::UseAll);
            exitlocks::UseAll();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
