#include "server/queue/content/tnef.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

#include "common/configfile.h"
#include "common/mailtext.h"
#include "server/queue/content/mimebuilder.h"
#include "server/queue/content/mimeparts.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuetext.h"
#include "server/queue/store/workfolder.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t TnefSignature = 0x223E9F78;
constexpr uint32_t AttachData = 0x0006800F;
constexpr uint32_t AttachTitle = 0x00018010;
constexpr size_t MaxTitle = 4000;
const char* const TnefFileName = "winmail.dat";

class CTnefReader {
  public:
    explicit CTnefReader(const std::string& data) : m_data(data) {}
    bool AtEnd() const { return m_pos >= m_data.size(); }
    bool Read(size_t count, std::string& out) {
        if (m_data.size() - m_pos < count)
            return false;
        out = m_data.substr(m_pos, count);
        m_pos += count;
        return true;
    }
    bool Skip(size_t count) {
        if (m_data.size() - m_pos < count)
            return false;
        m_pos += count;
        return true;
    }
    bool U8(uint32_t& v) { return Number(1, v); }
    bool U16(uint32_t& v) { return Number(2, v); }
    bool U32(uint32_t& v) { return Number(4, v); }

  private:
    bool Number(size_t width, uint32_t& v) {
        if (m_data.size() - m_pos < width)
            return false;
        v = 0;
        for (size_t i = 0; i < width; ++i)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(m_data[m_pos + i])) << (8 * i);
        m_pos += width;
        return true;
    }
    const std::string& m_data;
    size_t m_pos = 0;
};

// Header fields of the incoming message, content fields left out.
std::string HeaderWithoutContentFields(const std::string& header) {
    std::string out;
    bool keep = true;
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find("\r\n", pos);
        size_t next = end == std::string::npos ? header.size() : end + 2;
        std::string line = header.substr(pos, next - pos);
        pos = next;
        if (line == "\r\n")
            break;
        if (line[0] != ' ' && line[0] != '\t')
            keep = strncasecmp(line.c_str(), "Content-", 8) != 0 &&
                   strncasecmp(line.c_str(), "MIME-Version:", 13) != 0;
        if (keep)
            out += line;
    }
    return out;
}

// The value of the first field of the name in a composed header, unfolded lines kept.
std::string ComposedField(const std::string& text, const std::string& name) {
    size_t end = text.find("\r\n\r\n");
    std::string header = "\r\n" + text.substr(0, end == std::string::npos ? text.size() : end + 2);
    std::string key = "\r\n" + name + ":";
    size_t at = header.find(key);
    if (at == std::string::npos)
        return {};
    size_t stop = at + 2;
    for (;;) {
        size_t lineEnd = header.find("\r\n", stop);
        if (lineEnd == std::string::npos) {
            stop = header.size();
            break;
        }
        stop = lineEnd + 2;
        if (stop >= header.size() || (header[stop] != ' ' && header[stop] != '\t'))
            break;
    }
    return header.substr(at + 2, stop - at - 2);
}

} // namespace

bool IsTnefMessage(const fs::path& header) {
    return ReadFileText(header).find("X-MS-TNEF-Correlator:") != std::string::npos;
}

namespace {
// Writes the attachments of a TNEF stream into the folder, each under its
// title (made a plain file name); written lists them in stream order. 0 when
// the stream was read to its end, -1 when the file cannot be read, its
// signature is wrong or it is cut short.
int ReadTnefFile(const fs::path& file, const fs::path& folder, std::vector<fs::path>& written) {
    std::string data = ReadFileText(file);
    CTnefReader in(data);
    uint32_t signature = 0, key = 0;
    if (!in.U32(signature) || signature != TnefSignature || !in.U16(key))
        return -1;
    // The data of the attachment being read, until its title names it; data
    // that no title follows goes nowhere.
    std::string pending;
    bool hasPending = false;
    size_t count = 0;
    while (!in.AtEnd()) {
        uint32_t level = 0, id = 0, length = 0, checksum = 0;
        in.U8(level);
        if (level != 1 && level != 2)
            continue;
        if (!in.U32(id) || !in.U32(length))
            return -1;
        if (level == 2 && id == AttachData) {
            if (!in.Read(length, pending) || !in.U16(checksum))
                return -1;
            hasPending = true;
            continue;
        }
        if (level == 2 && id == AttachTitle) {
            std::string title;
            if (!in.Read(length, title) || !in.U16(checksum))
                return -1;
            title = title.substr(0, std::min(title.find('\0'), MaxTitle));
            if (hasPending) {
                fs::path path = UniquePartPath(folder, title, ++count);
                if (!WriteNewBinaryFile(path, pending))
                    return -1;
                written.push_back(path);
                pending.clear();
                hasPending = false;
            }
            continue;
        }
        uint32_t type = id >> 16;
        uint64_t skip = length;
        if (type == 7)
            skip = (skip + 1) / 2 * 2;
        else if (type == 8)
            skip = (skip + 3) / 4 * 4;
        if (!in.Skip(skip) || !in.U16(checksum))
            return -1;
    }
    return 0;
}
} // namespace

bool ConvertTnefMessage(const DeliveryContext& context, const fs::path& header, const fs::path& msg) {
    std::string headerText = ReadFileText(header);
    MimeTopLevel message;
    if (!ReadQueuedMimeTopLevel(header, msg, message) || !message.multipart)
        return false;
    fs::path temp = GetQueueFolder() / "temp";
    CWorkFolder parts(temp), attachments(temp, ".new");
    if (parts.Path().empty() || attachments.Path().empty())
        return false;
    bool hasTnef = false;
    std::vector<fs::path> files;
    for (size_t i = 0; i < message.parts.size(); ++i) {
        const MimeTopPart& part = message.parts[i];
        if (strcasecmp(part.type.c_str(), "application") == 0 &&
            strcasecmp(part.subtype.c_str(), "ms-tnef") == 0)
            hasTnef = true;
        fs::path path = UniquePartPath(parts.Path(), DecodeHeaderText(PartFileName(part)), i);
        if (WriteNewBinaryFile(path, part.content))
            files.push_back(path);
    }
    if (!hasTnef || files.empty())
        return false;

    // Only the new content fields and parts are taken from the composed
    // message: the incoming header stays.
    CAttachmentComposer composer;
    composer.SetStandardFields();
    for (const fs::path& path : files) {
        std::string name = path.filename().string();
        if (name == "part0.eml") {
            composer.SetTextPart(ReadFileText(path), "");
        } else if (name == TnefFileName) {
            std::vector<fs::path> extracted;
            if (ReadTnefFile(path, attachments.Path(), extracted) != 0)
                return false;
            for (const fs::path& attachment : extracted)
                composer.AttachFile(attachment);
        } else {
            composer.AttachFile(path);
        }
    }
    std::string composed = composer.AsText();
    size_t split = composed.find("\r\n\r\n");
    std::string contentType = ComposedField(composed, "Content-Type");
    if (composed.empty() || split == std::string::npos || contentType.empty())
        return false;
    // The trace lines and every other field of the message stay; only the
    // content fields are the new message's.
    std::string newHeader =
        HeaderWithoutContentFields(headerText) + "MIME-Version: 1.0\r\n" + contentType + "\r\n";
    return ReplaceQueuedMessageText(context, newHeader + composed.substr(split + 4), header, msg);
}
