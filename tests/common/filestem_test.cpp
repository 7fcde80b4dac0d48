// File stems: names made in one second, by one thread or several, never repeat.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/filestem.h"

TEST(FileStem, StemsOfOneSecondNeverRepeat) {
    std::set<std::string> stems;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            std::vector<std::string> made;
            for (int i = 0; i < 2500; ++i)
                made.push_back(MakeFileStem(1700000000, 10000));
            std::lock_guard guard(lock);
            stems.insert(made.begin(), made.end());
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(stems.size(), 10000u);
    for (const std::string& stem : stems)
        ASSERT_TRUE(stem.starts_with("1700000000.")) << stem;
}
