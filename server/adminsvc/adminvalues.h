// Checks of the values an admin request would store. The administration tool
// checks them before it sends; a raw request gets the same checks here, so
// nothing out of range or malformed reaches a file.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "common/xmldoc.h"

struct AdminNumberRule {
    const char* field;
    int64_t least;
    int64_t most;
};

// Sizes and counts: far above any disk, and summed over a domain's accounts without overflow.
inline constexpr int64_t MaxSize = int64_t{1} << 50;
// Times are compared as unsigned 32-bit seconds.
inline constexpr int64_t LatestTime = 0xFFFFFFFFll;

// Every field of "protocol" named by a rule holds a decimal number within its
// bounds; an empty field reads as 0 and must fit too.
bool RequestNumbersInRange(CXmlDoc& request, std::initializer_list<AdminNumberRule> rules);

// The decoded text of the whole request is well-formed UTF-8.
bool RequestTextIsUtf8(const CXmlDoc& request);
