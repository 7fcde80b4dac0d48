#include "server/sms/vexoqueue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "common/charconv.h"
#include "common/configfile.h"
#include "common/digests.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "server/foundation/serverstate.h"
#include "server/queue/store/queuefiles.h"

namespace fs = std::filesystem;

namespace {

std::string Cut(std::string text, size_t width) {
    if (text.size() > width)
        text.resize(width);
    return text;
}

std::int64_t ToInt64(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Moves the cursor to the child of the current level whose tag is name in any
// letter case; false when there is none.
bool FindElemNoCase(CXmlDoc& doc, std::string_view name) {
    while (doc.FindElem()) {
        if (ToLower(doc.GetTagName()) == name)
            return true;
    }
    return false;
}

bool EnterDatabase(CXmlDoc& doc) {
    doc.ResetPos();
    return FindElemNoCase(doc, "database") && doc.IntoElem();
}

std::string Element(const char* name, std::string_view value) {
    return "<" + std::string(name) + ">" + EscapeXmlValue(value, false) + "</" + name + ">\r\n";
}

bool PathExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Reads the values of a queue document, cut to their widths. With takenAt,
// the document is marked as taken by an attempt at that time (flag 2).
// False when there is no database element.
bool ReadQueueDocument(CXmlDoc& doc, VexoQueueStatus& status, const std::int64_t* takenAt) {
    status = {};
    if (!EnterDatabase(doc))
        return false;
    while (doc.FindElem()) {
        std::string group = ToLower(doc.GetTagName());
        if (group != "status" && group != "info")
            continue;
        doc.IntoElem();
        while (doc.FindElem()) {
            std::string tag = ToLower(doc.GetTagName());
            std::string data = doc.GetData();
            if (group == "info") {
                if (tag == "sendto")
                    status.sendto = Cut(data, VexoSendToWidth);
                else if (tag == "content")
                    status.content = Cut(data, VexoContentWidth);
                continue;
            }
            if (tag == "queueid") {
                status.queueid = Cut(data, VexoIdWidth);
            } else if (tag == "createtime") {
                status.createtime = ToInt64(data);
            } else if (tag == "retrytime") {
                status.retrytime = ToInt64(data);
                if (takenAt)
                    doc.SetData(std::to_string(*takenAt));
            } else if (tag == "sender") {
                status.sender = Cut(data, VexoSenderWidth);
            } else if (tag == "flag") {
                status.flag = static_cast<int>(ToInt64(data));
                if (takenAt)
                    doc.SetData("2");
            } else if (tag == "times") {
                status.times = static_cast<int>(ToInt64(data));
            }
        }
        doc.OutOfElem();
    }
    return true;
}

} // namespace

fs::path VexoQueueFolder() {
    return GetServerNames().queueFolder / "vexo";
}

bool IsVexoQueueId(std::string_view text) {
    if (text.empty() || text.size() > VexoIdWidth)
        return false;
    auto parts = SplitString(text, ".");
    if (parts.size() != 3)
        return false;
    return std::all_of(parts.begin(), parts.end(),
                       [](const std::string& part) { return !part.empty() && IsDigitsOrAllowed(part); });
}

bool CVexoQueueFile::Load() {
    std::string text = ReadFileText(m_path);
    if (text.empty())
        return false;
    return m_doc.SetDoc(text) && m_doc.IsWellFormed();
}

bool CVexoQueueFile::Save() {
    if (m_doc.GetDoc().empty())
        return false;
    // An entry deleted while it was being sent is not brought back.
    if (!PathExists(m_path))
        return false;
    return WriteFileText(m_path, m_doc.GetDoc(), false);
}

bool CVexoQueueFile::ReadStatus(VexoQueueStatus& status, std::int64_t now) {
    return ReadQueueDocument(m_doc, status, &now);
}

bool CVexoQueueFile::MarkRetry(VexoQueueStatus& status) {
    if (!EnterDatabase(m_doc) || !FindElemNoCase(m_doc, "status"))
        return false;
    ++status.times;
    m_doc.IntoElem();
    while (m_doc.FindElem()) {
        std::string tag = ToLower(m_doc.GetTagName());
        if (tag == "flag")
            m_doc.SetData("1");
        else if (tag == "times")
            m_doc.SetData(std::to_string(status.times));
    }
    return Save();
}

std::string FormatVexoQueueFile(std::int64_t now, std::string_view sender, std::string_view sendTo,
                                std::string_view content) {
    const std::string time = std::to_string(now);
    std::string text = "<database>\r\n<status>\r\n";
    text += Element("createtime", time);
    text += Element("retrytime", time);
    text += Element("sender", sender);
    text += Element("flag", "0");
    text += Element("times", "0");
    text += "</status>\r\n<info>\r\n";
    text += Element("sendto", sendTo);
    text += Element("content", content);
    text += "</info>\r\n</database>\r\n";
    return text;
}

std::string WriteVexoQueueFile(const fs::path& folder, std::string_view sender, std::string_view sendTo,
                               std::string_view content) {
    if (sender.size() > VexoSenderWidth || sendTo.size() > VexoSendToWidth ||
        content.size() > VexoContentWidth)
        return {};
    if (::chmod(folder.c_str(), 0700) != 0)
        return {};
    for (int attempt = 0; attempt < 30; ++attempt) {
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        const std::string id = std::to_string(now) + "." + std::to_string(RandomNumber(10000)) + "." +
                               std::to_string(static_cast<unsigned long>(::gettid()));
        const fs::path final = folder / id;
        if (PathExists(final))
            continue;
        // Written beside its name first, so that no reader sees half a file.
        const fs::path temp = TemporaryNameFor(final);
        bool exists = false;
        if (!WriteNewFile(temp, FormatVexoQueueFile(now, sender, sendTo, content), {}, &exists)) {
            if (exists)
                continue;
            return {};
        }
        // Messages, numbers and senders are the accounts' own: no one else reads them.
        if (::chmod(temp.c_str(), 0600) != 0) {
            ::unlink(temp.c_str());
            return {};
        }
        if (PublishFiles({final}))
            return id;
        std::error_code ec;
        fs::remove(temp, ec);
        if (!PathExists(final))
            return {};
    }
    return {};
}

std::string EncodeUcs2Content(std::string_view message) {
    std::u16string wide = AnsiToWide(message);
    std::string bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t c : wide) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return std::string(VexoUcs2Marker) + EncodeBase64Buffer(bytes);
}

bool StoreSmsInQueue(std::string_view sender, std::string_view sendTo, std::string_view message) {
    return !WriteVexoQueueFile(VexoQueueFolder(), sender, sendTo, EncodeUcs2Content(message)).empty();
}

bool ListVexoQueue(std::vector<VexoQueueStatus>& out) {
    return ListVexoQueue(VexoQueueFolder(), out);
}

bool ListVexoQueue(const fs::path& folder, std::vector<VexoQueueStatus>& out) {
    out.clear();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !it->is_regular_file(ec))
            continue;
        CXmlDoc doc;
        std::string text = ReadFileText(it->path());
        VexoQueueStatus entry;
        if (text.empty() || !doc.SetDoc(text) || !ReadQueueDocument(doc, entry, nullptr))
            continue;
        // The list shows the file name as the id, whatever the file says.
        entry.queueid = Cut(name, VexoIdWidth);
        out.push_back(std::move(entry));
        if (out.size() >= VexoListLimit)
            return true;
    }
    return false;
}

bool DeleteVexoQueueMessage(std::string_view id) {
    return DeleteVexoQueueMessage(VexoQueueFolder(), id);
}

bool DeleteVexoQueueMessage(const fs::path& folder, std::string_view id) {
    if (id.empty())
        return DeleteFolderFiles(folder);
    if (!IsVexoQueueId(id))
        return false;
    auto path = SafeJoin(folder, id);
    if (!path)
        return false;
    std::error_code ec;
    fs::remove(*path, ec);
    return true;
}

bool DeleteFolderFiles(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (it->is_directory(entryError) && !it->is_symlink(entryError))
            DeleteFolderFiles(it->path());
        else
            fs::remove(it->path(), entryError);
    }
    return true;
}
