// Child processes: started with posix_spawn and an argument vector, never
// through a shell, each in its own process group.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Splits a command line into words: blanks separate, double quotes group.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Starts argv[0] (looked up in PATH when it has no "/"); 0 when it cannot be started.
pid_t SpawnProgram(const std::vector<std::string>& argv);

// Waits for a child started here; its exit code, or -1.
int WaitProgram(pid_t pid);
