// The beginning "time.number.thread" of the names of files that must differ
// from every other file of their folder for their whole life: message files
// are found again by it after renames change the rest of their name.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

// A number for a new file name: a process-wide counter that starts at a
// random value, taken modulo bound. Unlike a random number it comes back
// only after bound names, so names made in one second never share it.
std::uint32_t NextFileNumber(std::uint32_t bound);

// "when.number.thread": number from NextFileNumber(bound), thread the
// calling thread's id, which differs between processes too.
std::string MakeFileStem(std::time_t when, std::uint32_t bound);

// The hidden name a file is written under before it gets its final name
// (".name.tmp" beside it): readers of a folder skip names that begin with
// ".", and a record that names the final file names its temporary too.
std::filesystem::path TemporaryNameFor(const std::filesystem::path& final);
