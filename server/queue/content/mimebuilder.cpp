#include "server/queue/content/mimebuilder.h"

#include <fstream>
#include <iterator>

#include "common/configfile.h"
#include "common/digests.h"
#include "common/mailtext.h"
#include "common/netinfo.h"
#include "common/strutil.h"

namespace {
// Base64 in lines of 76 characters, each ended by CR LF.
std::string EncodeBase64Lines(const std::string& data);
} // namespace

void MimeEntity::SetField(const std::string& name, const std::string& value) {
    for (auto& field : fields)
        if (ToLower(field.first) == ToLower(name)) {
            field.second = value;
            return;
        }
    fields.emplace_back(name, value);
}

std::string MimeEntity::AsText() const {
    std::string text;
    for (const auto& [name, value] : fields)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    if (boundary.empty())
        return text + body;
    text += body;
    for (const auto& part : parts)
        text += "\r\n--" + boundary + "\r\n" + part.AsText();
    return text + "\r\n--" + boundary + "--\r\n";
}

void CMailComposer::SetStandardFields() {
    m_message.SetField("MIME-Version", "1.0");
    m_message.SetField("Message-Id", "<" + RandomHex(16) + "@" + GetLocalHostName() + ">");
}

void CMailComposer::SetDate(std::time_t when) {
    m_message.SetField("Date", GetRfc822Date(when));
}

void CMultipartComposer::SetStandardFields() {
    CMailComposer::SetStandardFields();
    m_message.boundary = "----=_Part_" + RandomHex(12);
    m_message.SetField("Content-Type", "multipart/mixed;\r\n\tboundary=\"" + m_message.boundary + "\"");
    if (m_message.body.empty())
        m_message.body = "This is a multi-part message in MIME format.\r\n";
}

namespace {

// The whole file, NUL bytes included; "" when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void FillPart(MimeEntity& part, const MimePartSpec& spec) {
    part = MimeEntity();
    if (!spec.type.empty() && !spec.subtype.empty()) {
        std::string type = ToLower(spec.type) + "/" + ToLower(spec.subtype);
        if (!spec.charset.empty())
            type += "; charset=\"" + spec.charset + "\"";
        part.SetField("Content-Type", type);
    }
    if (!spec.transferEncoding.empty())
        part.SetField("Content-Transfer-Encoding", spec.transferEncoding);
    if (!spec.description.empty())
        part.SetField("Content-Description", spec.description);
    if (!spec.disposition.empty())
        part.SetField("Content-Disposition", spec.disposition);
    part.body = spec.body;
}

} // namespace

int CMultipartComposer::SetPart(int index, const MimePartSpec& spec) {
    if (index < 0)
        return PartCount();
    while (PartCount() <= index)
        m_message.parts.emplace_back();
    FillPart(m_message.parts[static_cast<size_t>(index)], spec);
    return PartCount();
}

void CMultipartComposer::AddPart(const MimePartSpec& spec) {
    m_message.parts.emplace_back();
    FillPart(m_message.parts.back(), spec);
}

void CAttachmentComposer::SetTextPart(const std::string& text, const std::string& charset) {
    MimePartSpec spec;
    spec.type = "text";
    spec.subtype = "plain";
    spec.transferEncoding = "7bit";
    spec.charset = charset;
    spec.body = text;
    SetPart(0, spec);
}

void CAttachmentComposer::AttachFile(const std::filesystem::path& path) {
    std::string data = ReadFileBytes(path);
    std::string text = path.string();
    std::string name =
        text.substr(text.find_last_of("\\/") == std::string::npos ? 0 : text.find_last_of("\\/") + 1);
    // Quotes and line ends would break the field; long names are cut.
    StripChars(name, "\"\r\n");
    name = name.substr(0, 127);
    auto [type, subtype] = GuessMediaType(text);
    MimePartSpec spec;
    spec.type = type;
    spec.subtype = subtype;
    spec.transferEncoding = "base64";
    spec.disposition = "attachment; filename=\"" + name + "\"";
    spec.body = EncodeBase64Lines(data);
    if (PartCount() > 0)
        AddPart(spec);
    else
        SetPart(1, spec);
}

std::pair<std::string, std::string> GuessMediaType(const std::string& path) {
    static const struct {
        const char* extensions;
        const char* type;
        const char* subtype;
    } table[] = {
        {";doc;", "application", "msword"},
        {";xls;", "application", "vnd.ms-excel"},
        {";ppt;", "application", "vnd.ms-powerpoint"},
        {";zip;gz;tar;z;gzip;", "application", "x-zip-compressed"},
        {";gif;", "image", "gif"},
        {";jpg;jpeg;", "image", "jpeg"},
        {";png;", "image", "png"},
        {";bmp;", "image", "bmp"},
        {";html;htm;", "text", "html"},
        {";txt;", "text", "plain"},
        {";eml;", "message", "rfc822"},
        {";avi;", "video", "avi"},
        {";mpeg;mpg;", "video", "mpeg"},
    };
    auto dot = path.rfind('.');
    if (dot != std::string::npos) {
        std::string extension = ToLower(path.substr(dot + 1));
        if (!extension.empty() && extension.size() < 32 && extension.find(';') == std::string::npos)
            for (const auto& row : table)
                if (std::string(row.extensions).find(";" + extension + ";") != std::string::npos)
                    return {row.type, row.subtype};
    }
    return {"application", "octet-stream"};
}

namespace {
// Base64 in lines of 76 characters, each ended by CR LF.
std::string EncodeBase64Lines(const std::string& data) {
    std::string flat = EncodeBase64(data);
    std::string out;
    for (size_t i = 0; i < flat.size(); i += 76)
        out += flat.substr(i, 76) + "\r\n";
    return out;
}
} // namespace
