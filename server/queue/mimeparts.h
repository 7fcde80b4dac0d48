// The top level of a MIME message, as the content checks look at it: the
// parts of a multipart message one level deep, and the first leaf's text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct MimeTopPart {
    bool hasContentType = false; // the part carries its own Content-Type field
    std::string type, subtype;   // as written (defaults when the field is missing)
    std::string name;            // the Content-Type name parameter, "" when none
    bool multipart = false;
    std::string content; // transfer encoding undone; a nested multipart whole
};

struct MimeTopLevel {
    bool multipart = false;
    // The parts of a multipart message; else the message's one body.
    std::vector<MimeTopPart> parts;
    // The first leaf reached through the first parts, transfer encoding
    // undone; " " when a multipart on the way has no parts.
    std::string firstText;
};

// Parses a plain (not dot-stuffed) message. False when it cannot be parsed.
bool ReadMimeTopLevel(const std::string& text, MimeTopLevel& out);
// The same for a queued message (its header and msg files); false also when
// both are empty or missing.
bool ReadQueuedMimeTopLevel(const std::filesystem::path& header, const std::filesystem::path& msg,
                            MimeTopLevel& out);
