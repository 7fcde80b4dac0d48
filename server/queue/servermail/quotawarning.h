// The note to a mailbox's owner that the mailbox has passed its warning limit.
#pragma once

#include <filesystem>
#include <string>

// Stores the "warning" template's mail (or a built-in text) straight into the
// INBOX of the mailbox folder home and counts it in its usage; the quota is
// not checked for it. At most one a day per mailbox (the day is kept in its
// "quotawarning.dat"). True when it was stored.
bool SendQuotaWarning(const std::string& mailboxAddress, const std::filesystem::path& home);
