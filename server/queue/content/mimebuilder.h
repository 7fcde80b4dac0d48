// Builders of new MIME messages: a plain message, multipart/mixed, and one
// text part with file attachments.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct MimePartSpec {
    std::string type = "Text";
    std::string subtype = "Plain";
    std::string charset;
    std::string reserved;
    std::string transferEncoding = "7bit";
    std::string description;
    std::string disposition;
    std::string body; // already encoded
};

// One entity: header fields in order and a body or parts.
struct MimeEntity {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    std::vector<MimeEntity> parts;
    std::string boundary; // set for multipart entities

    void SetField(const std::string& name, const std::string& value);
    std::string AsText() const;
};

class CMailComposer {
  public:
    CMailComposer() = default;
    virtual ~CMailComposer() = default;

    // MIME-Version and a new Message-Id.
    virtual void SetStandardFields();
    void SetDate(std::time_t when);
    // Field bodies are stored unchanged.
    void SetTo(const std::string& text) { m_message.SetField("To", text); }
    void SetFrom(const std::string& text) { m_message.SetField("From", text); }
    void SetReplyTo(const std::string& text) { m_message.SetField("Reply-To", text); }
    void SetSubject(const std::string& text) { m_message.SetField("Subject", text); }
    std::string AsText() const { return m_message.AsText(); }

  protected:
    MimeEntity m_message;
};

class CMultipartComposer : public CMailComposer {
  public:
    // Also Content-Type multipart/mixed with a new boundary.
    void SetStandardFields() override;
    int PartCount() const { return static_cast<int>(m_message.parts.size()); }
    // Fills part index, appending empty parts as needed; a negative index
    // changes nothing. Returns the part count.
    int SetPart(int index, const MimePartSpec& spec);
    void AddPart(const MimePartSpec& spec);
};

class CAttachmentComposer : public CMultipartComposer {
  public:
    void SetTextPart(const std::string& text, const std::string& charset);
    void AttachFile(const std::filesystem::path& path);
};

// Media type for a file name's last extension, e.g. {"application", "msword"}.
std::pair<std::string, std::string> GuessMediaType(const std::string& path);
