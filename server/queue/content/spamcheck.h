// The spam check: a message handed to SpamAssassin, whose rewritten message
// replaces it when it is marked as spam.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Larger messages (size in bytes) are not handed to the checker.
constexpr uint64_t SpamCheckLimit = 1048576;

// True when SpamAssassin marked the message as spam: outHeader and outBody
// then name new files in the queue's todo folder with the rewritten message
// (the caller stores and removes them). False in every other case; a message
// it does not check (over the limit; the checker missing, failing, running
// longer than 90 seconds or handing it back unchecked) gets a line in
// queue.log.
bool CheckSpamAssassin(const std::filesystem::path& header, const std::filesystem::path& body, uint64_t size,
                       std::filesystem::path& outHeader, std::filesystem::path& outBody);
