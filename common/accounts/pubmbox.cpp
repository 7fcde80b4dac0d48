#include "common/accounts/pubmbox.h"

#include <cstdlib>
#include <system_error>

#include "common/accounts/quota.h"
#include "common/accounts/recordfields.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"

namespace fs = std::filesystem;

namespace {

const char* const FileName = "pubmbox.cfg";

using recordfields::EqualsNoCase;

bool ListHas(const std::string& list, const std::string& domainEntry, const std::string& address) {
    for (const std::string& entry : SplitString(list, ";", true))
        if (EqualsNoCase(entry, domainEntry) || EqualsNoCase(entry, address))
            return true;
    return false;
}

// Drops the section "[name]" from a folder index ("mailbox.dat" of the
// public root), written back even when there was no such section.
bool DeleteFolderSection(const fs::path& index, const std::string& name) {
    std::string text = ReadFileText(index);
    TrimString(text, TrimBoth, " \t\r\n");
    text += "\r\n";
    const std::string header = "[" + ToLower(name) + "]";
    const size_t start = text.find(header);
    if (start != std::string::npos) {
        const size_t next = text.find("\r\n[", start + header.size());
        text.erase(start, next == std::string::npos ? std::string::npos : next + 2 - start);
    }
    return WriteFileText(index, text, false);
}

} // namespace

CPubMBoxConfig::CPubMBoxConfig() : CConfigFile(FileName) {
    Load(false);
}

CPublicMailboxList::CPublicMailboxList() {
    Init();
}

CPublicMailboxList::CPublicMailboxList(CXmlDoc* request, CXmlDoc* reply)
    : m_request(request), m_reply(reply) {
    Init();
}

CPublicMailboxList::~CPublicMailboxList() = default;

void CPublicMailboxList::Init() {
    m_root = GetStoreFolder() / "@PubMBox";
    m_indexPath = m_root / "mailbox.dat";
    std::error_code ec;
    if (!fs::is_directory(m_root, ec))
        fs::create_directories(m_root, ec);
    ReadConfig(false);
    ValidateFolders();
}

void CPublicMailboxList::ReadConfig(bool fresh) {
    m_list.clear();
    CPubMBoxConfig config;
    if (fresh)
        config.Load(true);
    CXmlDoc& doc = *config.GetDoc();
    doc.ResetPos();
    if (doc.FindElem("database") && doc.FindChildElem("pubmailbox"))
        LoadList(doc.GetChildSubDoc());
}

void CPublicMailboxList::LoadList(const std::string& markup) {
    m_list.clear();
    CXmlDoc doc;
    doc.SetDoc(markup);
    doc.ResetPos();
    if (!doc.FindElem())
        return;
    while (doc.FindChildElem("item")) {
        PublicMailboxRecord record;
        if (ParseMailboxItem(doc.GetChildSubDoc(), record))
            m_list.push_back(std::move(record));
    }
}

bool CPublicMailboxList::ParseMailboxItem(const std::string& markup, PublicMailboxRecord& record) {
    record = PublicMailboxRecord();
    CXmlDoc doc;
    doc.SetDoc(markup);
    doc.ResetPos();
    if (!doc.FindElem())
        return false;
    while (doc.FindChildElem()) {
        const std::string tag = ToLower(doc.GetChildTagName());
        const std::string data = doc.GetChildData();
        if (tag == "name")
            record.name = data;
        else if (tag == "readlist")
            record.readlist = data;
        else if (tag == "writelist")
            record.writelist = data;
        else if (tag == "allowlist")
            record.allowlist = data;
        else if (tag == "maxcount")
            record.maxcount = std::strtoll(data.c_str(), nullptr, 10);
        else if (tag == "maxsize")
            record.maxsize = std::strtoll(data.c_str(), nullptr, 10);
    }
    return !record.name.empty();
}

std::string CPublicMailboxList::FormatList() const {
    // Values are escaped: a name or list entry cannot add elements.
    auto line = [](std::string& out, const char* tag, const std::string& value) {
        out += '<';
        out += tag;
        out += '>';
        out += EscapeXmlValue(value, false);
        out += "</";
        out += tag;
        out += ">\r\n";
    };
    std::string out = "<pubmailbox>\r\n";
    for (const PublicMailboxRecord& record : m_list) {
        out += "<item>\r\n";
        line(out, "name", record.name);
        line(out, "maxcount", std::to_string(record.maxcount));
        line(out, "maxsize", std::to_string(record.maxsize));
        line(out, "readlist", record.readlist);
        line(out, "writelist", record.writelist);
        line(out, "allowlist", record.allowlist);
        out += "</item>\r\n";
    }
    out += "</pubmailbox>\r\n";
    return out;
}

bool CPublicMailboxList::WriteConfig() {
    CConfigEdit edit(FileName);
    CPubMBoxConfig config;
    config.Load(true);
    CXmlDoc& doc = *config.GetDoc();
    doc.ResetPos();
    if (!doc.FindElem("database")) {
        // A server without public mailboxes has no file yet; one that exists but cannot be
        // read is never written over.
        std::error_code error;
        if (fs::exists(config.GetPath(), error) || error)
            return false;
        doc.SetDoc("");
        doc.AddElem("database");
    }
    if (doc.FindChildElem("pubmailbox"))
        doc.RemoveChildElem(); // the child position moves to the element before it
    return doc.AddChildSubDoc(FormatList()) && config.Save();
}

bool CPublicMailboxList::MailboxPath(const std::string& name, fs::path& folder, fs::path& usageFile) const {
    const auto dir = SafeJoin(m_root, name);
    const auto usage = SafeJoin(m_root, name + ".dat");
    if (!dir || !usage)
        return false;
    folder = *dir;
    usageFile = *usage;
    return true;
}

bool CPublicMailboxList::CheckUsage(const PublicMailboxRecord& record) {
    fs::path folder, usage;
    if (!MailboxPath(record.name, folder, usage))
        return false;
    return CheckUsageQuota(usage, 0, 0, nullptr, nullptr, &record.maxsize, &record.maxcount, true) == 0;
}

void CPublicMailboxList::ValidateFolders() {
    // A mailbox whose folder cannot be made stays configured: the caller
    // logs it and the next object tries again.
    m_folderFailures.clear();
    for (const PublicMailboxRecord& record : m_list)
        if (!EnsureMailboxFolder(record))
            m_folderFailures.push_back(record.name);
}

bool CPublicMailboxList::EnsureMailboxFolder(const PublicMailboxRecord& record) {
    fs::path folder, usage;
    if (record.name.empty() || !MailboxPath(record.name, folder, usage))
        return false;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        CheckUsage(record); // puts the limits into the usage file
        return true;
    }
    return CreateMailboxFolder(record);
}

bool CPublicMailboxList::CreateMailboxFolder(const PublicMailboxRecord& record) {
    fs::path folder, usage;
    if (record.name.empty() || !MailboxPath(record.name, folder, usage))
        return false;
    std::error_code ec;
    if (!fs::create_directory(folder, ec) || ec)
        return false;
    if (!CheckUsage(record))
        DeleteMailboxFiles(record.name); // made again by the next object
    return true;
}

bool CPublicMailboxList::DeleteMailboxFiles(const std::string& name) {
    fs::path folder, usage;
    if (name.empty() || !MailboxPath(name, folder, usage))
        return false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec))
            fs::remove(it->path(), ec);
    fs::remove(folder, ec); // fails quietly while subfolders remain
    fs::remove(usage, ec);
    DeleteFolderSection(m_indexPath, name);
    return true;
}

PublicMailboxRecord* CPublicMailboxList::Find(const std::string& name) {
    for (PublicMailboxRecord& record : m_list)
        if (EqualsNoCase(record.name, name))
            return &record;
    return nullptr;
}

bool CPublicMailboxList::MailboxExists(const std::string& name) const {
    for (const PublicMailboxRecord& record : m_list)
        if (EqualsNoCase(record.name, name))
            return true;
    return false;
}

void CPublicMailboxList::Reply(const std::string& result) {
    m_reply->SetDoc("");
    m_reply->AddElem("protocol", "");
    m_reply->AddChildElem("result", result);
}

bool CPublicMailboxList::ReadItem(PublicMailboxRecord& record) {
    m_request->ResetPos();
    if (!m_request->FindElem() || !m_request->FindChildElem("item"))
        return false;
    return ParseMailboxItem(m_request->GetChildSubDoc(), record);
}

void CPublicMailboxList::ListMailboxes() {
    if (!m_request || !m_reply)
        return;
    Reply("success");
    m_reply->AddChildSubDoc(FormatList());
}

void CPublicMailboxList::AddMailbox() {
    if (!m_request || !m_reply)
        return;
    PublicMailboxRecord record;
    if (!ReadItem(record))
        return;
    // From the fresh file to the save under the file's lock, so that a
    // change made meanwhile by another command is kept.
    CConfigEdit edit(FileName);
    ReadConfig(true);
    if (MailboxExists(record.name))
        return Reply("91");
    if (!IsSafeName(record.name) || !CreateMailboxFolder(record))
        return Reply("93");
    m_list.push_back(record);
    if (!WriteConfig()) {
        m_list.pop_back();
        DeleteMailboxFiles(record.name);
        return Reply("failure");
    }
    Reply("success");
}

void CPublicMailboxList::ModifyMailbox() {
    if (!m_request || !m_reply)
        return;
    m_request->ResetPos();
    PublicMailboxRecord record;
    if (!m_request->FindElem("protocol") || !m_request->FindChildElem("item") ||
        !ParseMailboxItem(m_request->GetChildSubDoc(), record))
        return;
    CConfigEdit edit(FileName);
    ReadConfig(true);
    PublicMailboxRecord* stored = Find(record.name);
    if (!stored)
        return Reply("92");
    // The folder is named by the stored spelling; a request in another
    // letter case must not make a second, empty folder.
    record.name = stored->name;
    if (!EnsureMailboxFolder(record))
        return Reply("94");
    *stored = record;
    Reply(WriteConfig() ? "success" : "failure");
}

void CPublicMailboxList::DeleteMailbox() {
    if (!m_request || !m_reply)
        return;
    std::vector<std::string> names;
    m_request->ResetPos();
    if (m_request->FindElem("protocol"))
        while (m_request->FindChildElem("name"))
            names.push_back(m_request->GetChildData());
    CConfigEdit edit(FileName);
    ReadConfig(true);
    bool removed = false;
    for (const std::string& name : names) {
        const PublicMailboxRecord* stored = Find(name);
        if (!stored || !DeleteMailboxFiles(stored->name))
            continue;
        m_list.erase(m_list.begin() + (stored - m_list.data()));
        removed = true;
    }
    Reply(!removed || WriteConfig() ? "success" : "failure");
}

void CPublicMailboxList::GetUserMailboxes(const std::string& address,
                                          std::vector<PublicMailboxAccess>& out) const {
    out.clear();
    for (const PublicMailboxRecord& record : m_list) {
        const int right = GetAccessRight(address, record.allowlist, record.writelist, record.readlist);
        if (right != -1)
            out.push_back({right, record.name});
    }
}

int CPublicMailboxList::GetAccessRight(const std::string& address, const std::string& allowlist,
                                       const std::string& writelist, const std::string& readlist) {
    const size_t at = address.find('@');
    const std::string domainEntry = at == std::string::npos ? "@" + GetPrimaryDomain() : address.substr(at);
    if (ListHas(allowlist, domainEntry, address))
        return 0;
    if (ListHas(writelist, domainEntry, address))
        return 1;
    if (ListHas(readlist, domainEntry, address))
        return 2;
    return -1;
}
