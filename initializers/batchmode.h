// The wizard without a display: answers from options or standard input, the
// report on standard output.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Runs the headless form with the arguments after the program name; the exit
// code: 0 done, 1 a step failed, 2 the answers were refused.
int RunBatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// Usage of the headless form.
extern const char* const BatchUsage;
