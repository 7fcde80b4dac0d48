// A queued message's text as parsers and outside programs see it, and back:
// the queue keeps the header file and the msg file in wire form (dot-stuffed,
// ending with CR LF "." CR LF).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/mailtext.h" // StuffWireText, UnstuffWireText
#include "server/queue/store/deliverycommit.h"

// The header file and the msg file joined, stuffing and terminator undone;
// "" when both are empty or missing.
std::string ReadQueuedMessageText(const std::filesystem::path& header, const std::filesystem::path& msg);

// Splits a plain message after its first empty line and writes the two
// parts in wire form: the header part as it is, the rest stuffed and ended.
// Without an empty line the header file gets everything and the msg file
// only the terminator. The files are replaced atomically.
bool WriteQueuedMessageText(std::string_view text, const std::filesystem::path& header,
                            const std::filesystem::path& msg);

// Whether the header carries a Delivered-To line for the address (any case, any blanks).
bool HasDeliveredToLine(const std::string& header, const std::string& address);
// The same as one change of a queued message: both parts are written under
// temporary names and replace the two files together through the context's
// commit, so the message is never left with the new body under its old
// header. False, with the files untouched, when a part cannot be written.
bool ReplaceQueuedMessageText(const DeliveryContext& context, std::string_view text,
                              const std::filesystem::path& header, const std::filesystem::path& msg);
