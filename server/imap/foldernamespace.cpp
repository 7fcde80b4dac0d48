#include "server/imap/foldernamespace.h"

#include <system_error>

#include "common/safepath.h"
#include "common/strutil.h"
#include "server/imap/imapstring.h"
#include "server/mailstore/mailboxstore.h"

namespace fs = std::filesystem;

namespace {

// The entry of dir named like name (exact spelling first, then any case).
std::string MatchEntry(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    if (fs::exists(dir / name, ec))
        return name;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (ToLower(entry) == ToLower(name))
            return entry;
    }
    return name;
}

} // namespace

bool SplitFolderName(std::string_view wireName, std::vector<std::string>& components) {
    components.clear();
    std::string name(wireName);
    TrimString(name, TrimBoth, " ");
    if (name.empty())
        return false;
    for (std::string& piece : SplitString(name, "/")) {
        if (piece == "." || piece == ".." || !IsSafeName(piece))
            return false;
        components.push_back(std::move(piece));
    }
    return !components.empty();
}

bool IsStrictlyBelow(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    fs::path a = fs::absolute(path, ec).lexically_normal();
    fs::path b = fs::absolute(root, ec).lexically_normal();
    if (ec)
        return false;
    fs::path rel = a.lexically_relative(b);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

void CFolderNamespace::SetAccount(const fs::path& mailboxFolder, const std::string& address,
                                  const fs::path& publicRoot) {
    m_mailboxFolder = mailboxFolder;
    m_address = address;
    m_publicRoot = publicRoot;
    m_public.clear();
}

std::string CFolderNamespace::PublicWireName(const PublicMailboxAccess& access) {
    return !access.name.empty() && access.name[0] == '@' ? access.name : "@" + access.name;
}

std::optional<fs::path> CFolderNamespace::PublicDirectory(const PublicMailboxAccess& access) const {
    return SafeJoin(m_publicRoot, access.name);
}

void CFolderNamespace::RefreshPublicFolders() {
    {
        CPublicMailboxList list;
        list.GetUserMailboxes(m_address, m_public);
    }
    if (m_mailboxFolder.empty())
        return;
    std::vector<std::string> sections;
    ListFolderSections(MailboxDatPath(), sections, true);
    for (const std::string& section : sections) {
        bool visible = false;
        for (const PublicMailboxAccess& access : m_public)
            visible = visible || ToLower(section) == ToLower(PublicWireName(access));
        if (!visible)
            DeleteFolderSection(MailboxDatPath(), section);
    }
}

std::optional<ImapFolder> CFolderNamespace::Resolve(std::string_view wireName) const {
    std::vector<std::string> components;
    if (m_mailboxFolder.empty() || !SplitFolderName(wireName, components))
        return std::nullopt;
    ImapFolder folder;
    if (components.size() == 1 && components[0][0] == '@') {
        for (const PublicMailboxAccess& access : m_public) {
            std::string wire = PublicWireName(access);
            if (ToLower(wire) != ToLower(components[0]))
                continue;
            auto directory = PublicDirectory(access);
            if (!directory || !IsStrictlyBelow(*directory, m_publicRoot))
                return std::nullopt;
            folder.isPublic = true;
            folder.name = wire;
            folder.section = wire;
            folder.directory = *directory;
            folder.datPath = m_publicRoot / "mailbox.dat";
            folder.usagePath = m_publicRoot / (access.name + ".dat");
            folder.right = access.right;
            return folder;
        }
    }
    // An own folder (a name beginning with "@" that names no visible public
    // mailbox included).
    fs::path directory = m_mailboxFolder;
    for (const std::string& component : components) {
        std::string entry = MatchEntry(directory, component);
        directory /= entry;
        folder.name += (folder.name.empty() ? "" : "/") + entry;
        folder.section += (folder.section.empty() ? "" : "\\") + entry;
    }
    if (!IsStrictlyBelow(directory, m_mailboxFolder))
        return std::nullopt;
    folder.directory = directory;
    folder.datPath = MailboxDatPath();
    folder.usagePath = m_mailboxFolder / "mailsize.dat";
    folder.right = RightFull;
    return folder;
}

bool CFolderNamespace::Exists(const ImapFolder& folder) {
    std::error_code ec;
    return fs::is_directory(folder.directory, ec);
}
