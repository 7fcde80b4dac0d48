// The spam check: a message handed to SpamAssassin, whose rewritten message
// replaces it when it is marked as spam.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// True when SpamAssassin marked the message as spam: outHeader and outBody
// then name new files in the queue's todo folder with the rewritten message
// (the caller stores and removes them). False in every other case, also when
// the checker is missing, fails or runs longer than 90 seconds.
bool CheckSpamAssassin(const std::filesystem::path& header, const std::filesystem::path& body,
                       std::filesystem::path& outHeader, std::filesystem::path& outBody);
