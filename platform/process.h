// Child processes: started with posix_spawn and an argument vector, never
// through a shell, each in its own process group.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Splits a command line into words: blanks separate, double quotes group.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

struct SpawnOptions {
    // "NAME=value" entries added to the child's environment (replacing a
    // variable of the same name): how secrets reach a child, never argv.
    std::vector<std::string> environment;
    // Standard output and error go to this descriptor; -1 keeps ours.
    int output = -1;
    // Standard error to this descriptor instead; -1 follows output.
    int errors = -1;
    // The child starts in this folder; empty keeps ours.
    std::string workingFolder;
};

// Starts argv[0] (looked up in PATH when it has no "/"); 0 when it cannot be started.
pid_t SpawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for a child started here; its exit code, or -1.
int WaitProgram(pid_t pid);

// Runs the program to its end with its output (standard output and error,
// at most limit bytes) collected; its exit code, or -1 when it did not start.
int RunProgramWithOutput(const std::vector<std::string>& argv, std::string& output, size_t limit = 65536);

// Runs the program until it ends or the time-out passes, collecting its
// standard output (and its standard error too unless discardErrors), at
// most limit bytes. A program still running at the time-out is killed with
// its whole process group and reaped; timedOut tells. So is one that
// cancelled, asked at least every 100 ms, wants ended (timedOut stays
// false). Its exit code, or -1 when it did not start or was killed.
struct DeadlineRun {
    std::vector<std::string> argv;
    std::string workingFolder;
    int timeoutMs = 30000;
    bool discardErrors = false;
    size_t limit = 1 << 20;
    std::function<bool()> cancelled = {};
};
int RunProgramWithDeadline(const DeadlineRun& run, std::string& output, bool& timedOut);
