// Child processes: started with posix_spawn and an argument vector, never
// through a shell, each in its own process group.
#pragma once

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
};

// Starts argv[0] (looked up in PATH when it has no "/"); 0 when it cannot be started.
pid_t SpawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for a child started here; its exit code, or -1.
int WaitProgram(pid_t pid);

// Runs the program to its end with its output (standard output and error,
// at most limit bytes) collected; its exit code, or -1 when it did not start.
int RunProgramWithOutput(const std::vector<std::string>& argv, std::string& output, size_t limit = 65536);
