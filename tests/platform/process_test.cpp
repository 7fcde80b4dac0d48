#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ProcessTest, EnvironmentEntriesReachTheChildAndReplaceOurs) {
    ::setenv("ZQ_PROCESS_TEST", "ours", 1);
    std::string output;
    ASSERT_EQ(
        RunProgramWithOutput({"/bin/sh", "-c", "printf '%s|%s' \"$ZQ_PROCESS_TEST\" \"$ZQ_SECRET\""}, output),
        0);
    EXPECT_EQ(output, "ours|");

    SpawnOptions options;
    options.environment = {"ZQ_PROCESS_TEST=theirs", "ZQ_SECRET=pass word"};
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    options.output = pipeFds[1];
    pid_t pid = SpawnProgram(
        {"/bin/sh", "-c", "printf '%s|%s' \"$ZQ_PROCESS_TEST\" \"$ZQ_SECRET\"; cat /proc/$$/cmdline"},
        options);
    ::close(pipeFds[1]);
    ASSERT_GT(pid, 0);
    std::string seen;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        seen.append(buffer, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    EXPECT_EQ(WaitProgram(pid), 0);
    // The secret is in the environment, and nowhere in the command line.
    EXPECT_EQ(seen.substr(0, seen.find('/')), "theirs|pass word");
    EXPECT_EQ(seen.find("pass word", 20), std::string::npos) << seen;
    EXPECT_STREQ(std::getenv("ZQ_PROCESS_TEST"), "ours");
    ::unsetenv("ZQ_PROCESS_TEST");
}

TEST(ProcessTest, OutputIsCollectedUpToTheLimitAndTheExitCodeKept) {
    std::string output;
    EXPECT_EQ(RunProgramWithOutput({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, output), 3);
    EXPECT_EQ(output, "out\nerr\n");
    // A talkative child is read to its end, its text cut at the limit.
    EXPECT_EQ(RunProgramWithOutput({"/bin/sh", "-c", "head -c 200000 /dev/zero"}, output, 1000), 0);
    EXPECT_EQ(output.size(), 1000u);
    EXPECT_EQ(RunProgramWithOutput({"/nonexistent/program"}, output), -1);
}

} // namespace
