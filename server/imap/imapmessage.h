// Stored messages as IMAP serves them: the text (dot-stuffing and terminator
// undone), header fields, ENVELOPE and INTERNALDATE.
#pragma once

#include "common/mailtext.h" // UnstuffWireText, ParseHeaderFields

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The message a client is served from a stored file; nullopt when it cannot be read.
std::optional<std::string> ReadClientMessage(const std::filesystem::path& path);
// The header of a stored message as a client is served it, empty line
// included; reads no further into the file than the header goes.
std::string ReadClientHeader(const std::filesystem::path& path);

// Length of the header, its empty line included (the whole text when there is none).
size_t HeaderLength(std::string_view message);

// The first field of that name (any case); empty when missing.
std::string HeaderValue(const std::vector<HeaderField>& fields, std::string_view name);

// HEADER.FIELDS (exclude false) or HEADER.FIELDS.NOT: the matching fields as
// written, in header order, then the empty line.
std::string SelectHeaderFields(std::string_view header, const std::vector<std::string>& names, bool exclude);

// The ENVELOPE of a header.
std::string BuildEnvelope(const std::vector<HeaderField>& fields);
// An address list of the protocol, NIL when no address is found.
std::string BuildAddressList(std::string_view value);

// INTERNALDATE: the time in a delivery file name, else the file's modification time.
std::time_t MessageTime(const std::filesystem::path& path);
// The time a message file's name begins with; nullopt when it has none.
std::optional<std::time_t> NameTime(std::string_view name);
// "dd-Mon-yyyy hh:mm:ss +zzzz" in local time.
std::string FormatInternalDate(std::time_t when);
// An APPEND date-time ("dd-Mon-yyyy hh:mm:ss +zzzz"); false when malformed.
bool ParseInternalDate(std::string_view text, std::time_t& when);
