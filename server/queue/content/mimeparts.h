// A MIME message as the content checks look at it: the parts of a
// multipart message one level deep, the first leaf's text, and for the virus
// scan every leaf however deep it lies.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct MimeTopPart {
    bool hasContentType = false; // the part carries its own Content-Type field
    std::string type, subtype;   // as written (defaults when the field is missing)
    std::string name;            // the Content-Type name parameter, "" when none
    std::string filename;        // the Content-Disposition filename parameter (RFC 2231 undone)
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

// The file name a part gives itself: its name, else its filename.
inline const std::string& PartFileName(const MimeTopPart& part) {
    return part.name.empty() ? part.filename : part.name;
}

// Parses a plain (not dot-stuffed) message. False when it cannot be parsed.
bool ReadMimeTopLevel(const std::string& text, MimeTopLevel& out);
// The same for a queued message (its header and msg files); false also when
// both are empty or missing.
bool ReadQueuedMimeTopLevel(const std::filesystem::path& header, const std::filesystem::path& msg,
                            MimeTopLevel& out);

// One leaf of a message for the virus scan: a single part with its transfer
// encoding undone, or an entity that could not be walked further, whole and
// with a MIME-Version line, so that a scanner reads it as mail.
struct MimeLeaf {
    std::string name; // the file name the part gives itself, "" when none
    std::string content;
};
// The leaves of a plain message: nested multiparts and attached messages
// walked down to a bounded depth, also a part whose content is a message
// (kept itself too) and an attached message in base64 or quoted-printable.
// TooDeep when an entity lies deeper.
enum class MimeLeafWalk { Done, Unparsed, TooDeep };
MimeLeafWalk ReadMimeLeaves(const std::string& text, std::vector<MimeLeaf>& out);

// The files uuencoded in a text ("begin" mode name, lines, "end"; or
// "begin-base64" mode name, lines, "===="), decoded, named as the text names
// them; a block cut short keeps what it holds.
std::vector<MimeLeaf> UuencodedFiles(std::string_view text);
