// Mail collected from an outside mailbox straight into a local mailbox meets
// the content checks of mail that arrives by SMTP: the system filters, TNEF
// conversion, the attachment filter, the virus scan, the mailbox's own
// filters and the spam check.
#pragma once

#include <filesystem>
#include <string>

enum class CollectedVerdict {
    Store,    // store text into folder
    Consumed, // stopped or handled by a check: collected, but not stored
    Wait,     // could not be checked now: leave it outside for a later run
};

// text: the fetched message in wire form; replaced by what is to be stored
// (converted, or rewritten by the spam checker). folder: the mailbox folder
// it goes to ("" for INBOX); replaced when a filter rule or the spam check
// sends it elsewhere. spamCheck: the account asks for the spam check.
CollectedVerdict CheckCollectedMessage(const std::string& recipient, const std::filesystem::path& home,
                                       bool spamCheck, std::string& text, std::string& folder);
