// Reads a MIME message (GMime underneath): header fields and the leaf parts
// with their decoded content.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct MimeLeafPart {
    std::string contentType; // "type/subtype", lower case
    std::string charset;
    std::string filename;
    std::string content; // transfer encoding undone
};

class CMimeReader {
  public:
    CMimeReader();
    ~CMimeReader();
    CMimeReader(const CMimeReader&) = delete;
    CMimeReader& operator=(const CMimeReader&) = delete;

    // The message text as a parser sees it (not dot-stuffed). False when it
    // cannot be parsed.
    bool Parse(const std::string& text);

    // The field's value unfolded, "" when missing.
    std::string GetHeader(const std::string& name) const;
    // The subject with encoded words decoded (UTF-8).
    std::string GetSubject() const;
    std::string GetContentType() const;
    // Every non-multipart part in document order.
    const std::vector<MimeLeafPart>& GetParts() const { return m_parts; }

  private:
    struct Message;
    std::unique_ptr<Message> m_message;
    std::vector<MimeLeafPart> m_parts;
};
