// The MIME structure of a message as IMAP describes it. The tree of parts is
// cut from the stored bytes (so every size and line count is that of the
// bytes a client is served); the fields of each part (content type,
// disposition, addresses) are parsed by GMime through this wrapper.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using MimeParameters = std::vector<std::pair<std::string, std::string>>;

struct ImapMimePart {
    size_t headerStart = 0, headerEnd = 0; // header with its empty line
    size_t bodyStart = 0, bodyEnd = 0;
    bool hasContentType = false;
    std::string type = "text", subtype = "plain"; // lower case
    MimeParameters parameters;
    std::string id, description, encoding;
    std::string disposition;
    MimeParameters dispositionParameters;
    std::vector<ImapMimePart> parts;       // of a multipart
    std::unique_ptr<ImapMimePart> message; // the message a message/rfc822 part carries
};

// Parses the message text; nesting deeper than the limit is served as leaves.
ImapMimePart ParseMimeStructure(std::string_view text);

// BODYSTRUCTURE (extended) or BODY.
std::string BuildBodyStructure(std::string_view text, const ImapMimePart& entity, bool extended);

// A part section: spec is digits and dots, optionally with ".mime", ".header"
// or ".text"; empty when there is no such part.
std::string GetPartSection(std::string_view text, const ImapMimePart& message, std::string_view spec);

// GMime's parse of one field.
void ParseContentTypeField(std::string_view value, std::string& type, std::string& subtype,
                           MimeParameters& parameters);
void ParseDispositionField(std::string_view value, std::string& disposition, MimeParameters& parameters);

struct MimeAddress {
    std::string name, local, domain;
    // A group: its start carries the group's name, its end nothing.
    bool groupStart = false, groupEnd = false;
};
std::vector<MimeAddress> ParseAddressField(std::string_view value);

// Header text with its encoded words decoded into UTF-8.
std::string DecodeHeaderWords(std::string_view value);
// Text folded for a case-insensitive compare (UTF-8 aware; other text by ASCII).
std::string FoldSearchText(std::string_view text);
// The body text SEARCH looks in: the text parts with their transfer
// encoding undone and their character set turned into UTF-8, and the
// headers of attached messages; attachments are left out.
std::string SearchableBody(std::string_view text, const ImapMimePart& message);

// The date of an RFC 822 date-time in its own zone; false when it cannot be read.
bool ParseMessageDate(std::string_view value, int& year, int& month, int& day);
