#include "server/mailstore/mailboxstore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <limits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>

#include "common/configfile.h"
#include "common/filestem.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "server/mailstore/messagefiles.h"

namespace fs = std::filesystem;

namespace {

// ---- mailbox.dat text ----

// The file's text trimmed at both ends and ended with CR LF.
std::string ReadDatText(const fs::path& datPath) {
    std::string text = ReadFileText(datPath);
    TrimString(text, TrimBoth, "\r\n ");
    text += "\r\n";
    return text;
}

std::string SectionHeader(std::string_view folder) {
    return "[" + ToLower(folder) + "]";
}

std::string GetFolderSection(const std::string& text, std::string_view folder) {
    std::string header = SectionHeader(folder);
    size_t pos = text.find(header);
    if (pos == std::string::npos)
        return {};
    size_t start = text.find_first_not_of("\r\n", pos + header.size());
    if (start == std::string::npos)
        return {};
    size_t next = text.find("\r\n[", start);
    size_t end = next == std::string::npos ? text.size() : next + 2;
    std::string body = text.substr(start, end - start);
    if (body.size() < 2)
        return {};
    TrimString(body, TrimRight, "\r\n");
    body += "\r\n";
    StripChars(body, " ");
    return body;
}

void RemoveFolderSection(std::string& text, std::string_view folder) {
    size_t pos = text.find(SectionHeader(folder));
    if (pos == std::string::npos)
        return;
    size_t next = text.find("\r\n[", pos + 1);
    text.erase(pos, next == std::string::npos ? std::string::npos : next + 2 - pos);
}

std::string GetSectionValue(const std::string& body, std::string_view key) {
    std::string tag = std::string(key) + "=";
    size_t pos = body.find(tag);
    if (pos == std::string::npos)
        return {};
    pos += tag.size();
    size_t end = body.find("\r\n", pos);
    return end == std::string::npos ? std::string() : body.substr(pos, end - pos);
}

// Signed 32-bit decimal conversion; anything that is not a number gives 0.
std::int32_t ToInt32(std::string_view text) {
    std::string copy(text);
    long long value = std::strtoll(copy.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<std::int32_t>(value);
}

// UIDVALIDITY values are never given twice by one mailbox.dat: a folder
// deleted and made again (within one second, too) must not get its old
// value back while its UIDs start again. The values in the file's sections
// count, and the highest a deleted section held is kept in a hidden file
// beside it. Both run under the mailbox's lock.
fs::path UidValidityMarkPath(const fs::path& datPath) {
    return datPath.parent_path() / ("." + datPath.filename().string() + ".uidvalidity");
}

void RememberUidValidity(const fs::path& datPath, std::int32_t value) {
    if (value > ToInt32(ReadFileText(UidValidityMarkPath(datPath))))
        WriteFileText(UidValidityMarkPath(datPath), std::to_string(value), false);
}

// A value above the old one, every one the file holds and the deleted ones.
std::int32_t FreshUidValidity(const fs::path& datPath, const std::string& text, std::int32_t old) {
    std::int64_t highest = std::max<std::int64_t>(old, ToInt32(ReadFileText(UidValidityMarkPath(datPath))));
    for (size_t pos = text.find("uidvalidity="); pos != std::string::npos;
         pos = text.find("uidvalidity=", pos + 1))
        highest = std::max<std::int64_t>(highest, ToInt32(std::string_view(text).substr(pos + 12, 12)));
    const std::int64_t next = std::max<std::int64_t>(std::time(nullptr), highest + 1);
    return next > INT_MAX ? 1 : static_cast<std::int32_t>(next);
}

void PutFolderSection(const fs::path& datPath, std::string& text, std::string_view folder, FolderInfo& info) {
    RemoveFolderSection(text, folder);
    if (info.uidValidity <= 0)
        info.uidValidity = FreshUidValidity(datPath, text, 0);
    if (info.uidNext <= 0)
        info.uidNext = 1;
    text += SectionHeader(folder) + "\r\n";
    text += "uidnext=" + std::to_string(static_cast<std::uint32_t>(info.uidNext)) + "\r\n";
    text += "uidvalidity=" + std::to_string(static_cast<std::uint32_t>(info.uidValidity)) + "\r\n";
    text += std::string("subscribe=") + (info.subscribed == 1 ? "true" : "false") + "\r\n";
}

FolderInfo ParseFolderInfo(const std::string& text, std::string_view folder) {
    std::string body = GetFolderSection(text, folder);
    FolderInfo info;
    info.uidNext = ToInt32(GetSectionValue(body, "uidnext"));
    info.uidValidity = ToInt32(GetSectionValue(body, "uidvalidity"));
    info.subscribed = GetSectionValue(body, "subscribe") == "true" ? 1 : 0;
    return info;
}

// ---- message file names ----

struct NameParts {
    std::string base;
    std::vector<std::string> pieces; // size, uid, letters, ...
};

NameParts SplitName(std::string_view name, size_t padTo) {
    NameParts parts;
    size_t mark = name.find(",S=");
    if (mark == std::string_view::npos) {
        parts.base = std::string(name);
        parts.pieces.emplace_back();
    } else {
        parts.base = std::string(name.substr(0, mark));
        parts.pieces = SplitString(name.substr(mark + 3), ".");
    }
    while (parts.pieces.size() < padTo)
        parts.pieces.emplace_back();
    return parts;
}

std::string JoinName(const NameParts& parts) {
    std::string rest;
    for (size_t i = 0; i < parts.pieces.size(); ++i) {
        if (i)
            rest += '.';
        rest += parts.pieces[i];
    }
    TrimString(rest, TrimRight, ".");
    return parts.base + ",S=" + rest;
}

// A fresh base "time.number.thread" (see MakeFileStem).
std::string MakeBase(std::time_t when = std::time(nullptr)) {
    return MakeFileStem(when, 1000000000u);
}

} // namespace

CMailboxLock::CMailboxLock(const fs::path& datPath) {
    // The file itself is replaced by rename on every write: the lock lives beside it.
    fs::path lockPath = datPath.parent_path() / ("." + datPath.filename().string() + ".lock");
    m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return;
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

CMailboxLock::~CMailboxLock() {
    if (m_fd >= 0)
        ::close(m_fd); // releases the flock
}

bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    return RenameNoReplaceAt(AT_FDCWD, from.string(), to.string());
}

bool ReadFolderInfo(const fs::path& datPath, std::string_view folder, FolderInfo& info) {
    info = ParseFolderInfo(ReadDatText(datPath), folder);
    return true;
}

bool WriteFolderInfo(const fs::path& datPath, std::string_view folder, FolderInfo& info) {
    CMailboxLock lock(datPath);
    std::string text = ReadDatText(datPath);
    PutFolderSection(datPath, text, folder, info);
    return lock.Held() && WriteFileText(datPath, text, false);
}

bool UpdateFolderInfo(const fs::path& datPath, std::string_view folder,
                      const std::function<void(FolderInfo&)>& change) {
    CMailboxLock lock(datPath);
    std::string text = ReadDatText(datPath);
    FolderInfo info = ParseFolderInfo(text, folder);
    change(info);
    PutFolderSection(datPath, text, folder, info);
    return lock.Held() && WriteFileText(datPath, text, false);
}

bool MoveFolderSection(const fs::path& datPath, std::string_view from, std::string_view to) {
    CMailboxLock lock(datPath);
    std::string text = ReadDatText(datPath);
    FolderInfo info = ParseFolderInfo(text, from);
    RemoveFolderSection(text, from);
    PutFolderSection(datPath, text, to, info);
    return lock.Held() && WriteFileText(datPath, text, false);
}

bool DeleteFolderSection(const fs::path& datPath, std::string_view folder) {
    CMailboxLock lock(datPath);
    std::string text = ReadDatText(datPath);
    RememberUidValidity(datPath, ParseFolderInfo(text, folder).uidValidity);
    RemoveFolderSection(text, folder);
    return lock.Held() && WriteFileText(datPath, text, false);
}

void ListFolderSections(const fs::path& datPath, std::vector<std::string>& names, bool publicOnly) {
    names.clear();
    for (std::string line : SplitString(ReadDatText(datPath), "\r\n")) {
        TrimString(line, TrimBoth, " \r\n");
        if (line.size() < 2 || line.front() != '[' || line.back() != ']')
            continue;
        TrimString(line, TrimBoth, "[] ");
        if (line.empty() || (publicOnly && (line.size() < 2 || line[0] != '@')))
            continue;
        names.push_back(line);
    }
}

std::int32_t AllocateUid(const fs::path& datPath, std::string_view folder) {
    return AllocateUids(datPath, folder, 1);
}

std::int32_t AllocateUids(const fs::path& datPath, std::string_view folder, std::int32_t count) {
    CMailboxLock lock(datPath);
    return AllocateUids(lock, datPath, folder, count);
}

std::int32_t AllocateUids(const CMailboxLock& lock, const fs::path& datPath, std::string_view folder,
                          std::int32_t count) {
    if (count <= 0 || count >= MaxMessageUid || !lock.Held())
        return 0;
    std::string text = ReadDatText(datPath);
    FolderInfo info = ParseFolderInfo(text, folder);
    std::int32_t uid = info.uidNext > 0 ? info.uidNext : 1;
    if (uid > MaxMessageUid - (count - 1)) {
        // The block does not fit: the folder starts again under a new validity.
        info.uidValidity = FreshUidValidity(datPath, text, info.uidValidity);
        uid = 1;
    }
    const std::int32_t last = uid + (count - 1);
    if (last == MaxMessageUid) {
        // UIDs have run out: the folder starts again under a new validity.
        info.uidValidity = FreshUidValidity(datPath, text, info.uidValidity);
        info.uidNext = 1;
    } else {
        info.uidNext = last + 1;
    }
    PutFolderSection(datPath, text, folder, info);
    return WriteFileText(datPath, text, false) ? uid : 0;
}

namespace {

// The leading number of a piece as strtoll reads it, clamped to the type.
template <typename T> T LeadingNumber(std::string_view piece) {
    long long value = 0;
    const char* first = piece.data();
    const char* last = first + piece.size();
    if (first != last && *first == '+')
        ++first;
    auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range)
        return first != last && *first == '-' ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    if (error != std::errc())
        return 0;
    return static_cast<T>(
        std::clamp<long long>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The number of a piece "key" digits; -1 when the piece is not one.
std::int64_t SizePiece(std::string_view piece, std::string_view key) {
    if (!piece.starts_with(key))
        return -1;
    std::int64_t size = -1;
    const std::string_view digits = piece.substr(key.size());
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || size < 0)
        return -1;
    return size;
}

} // namespace

MessageName ReadMessageName(std::string_view name) {
    MessageName out;
    const size_t mark = name.find(",S=");
    if (mark == std::string_view::npos) {
        const size_t dot = name.rfind('.');
        out.stableId = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
        return out;
    }
    std::string_view pieces[5];
    std::string_view rest = name.substr(mark + 3);
    for (size_t i = 0; i < 5; ++i) {
        const size_t dot = rest.find('.');
        pieces[i] = rest.substr(0, dot);
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    out.stableId = name.substr(0, mark + 3 + pieces[0].size());
    out.size = LeadingNumber<std::int64_t>(pieces[0]);
    out.uid = LeadingNumber<std::int32_t>(pieces[1]);
    out.letters = pieces[2];
    out.clientSize = SizePiece(pieces[3], "W=");
    out.lineSize = out.clientSize < 0 ? -1 : SizePiece(pieces[4], "L=");
    if (out.lineSize < 0)
        out.lineSize = out.clientSize;
    return out;
}

std::string ParseMessageFileName(std::string_view name, std::int64_t& size, std::int32_t& uid) {
    MessageName parts = ReadMessageName(name);
    size = parts.size;
    uid = parts.uid;
    return std::string(parts.letters);
}

std::int64_t ClientSizeOfName(std::string_view name) {
    return ReadMessageName(name).clientSize;
}

void SetServedSizes(std::string& name, std::int64_t clientSize, std::int64_t lineSize) {
    NameParts parts = SplitName(name, 5);
    parts.pieces[3] = "W=" + std::to_string(clientSize);
    parts.pieces[4] = lineSize != clientSize ? "L=" + std::to_string(lineSize) : std::string();
    name = JoinName(parts);
}

void AddServedSizes(std::string& name, const StoredMessageScan& scan) {
    std::int64_t clientSize = ClientSizeOfName(name);
    if (clientSize < 0)
        clientSize = ClientOctets(scan);
    SetServedSizes(name, clientSize, LineOctets(scan));
}

std::string StableMessageId(std::string_view name) {
    return std::string(ReadMessageName(name).stableId);
}

std::uint64_t CMessageFileIndex::InodeOf(std::string_view name) const {
    auto path = SafeJoin(m_folder, name);
    struct stat info {};
    if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<std::uint64_t>(info.st_ino);
}

std::optional<std::string> CMessageFileIndex::Find(std::string_view name, std::uint64_t inode) {
    std::uint64_t current = InodeOf(name);
    if (current != 0 && (inode == 0 || current == inode))
        return std::string(name);
    if (auto found = Lookup(name, inode)) {
        std::uint64_t now = InodeOf(*found);
        if (now != 0 && (inode == 0 || now == inode))
            return found;
    }
    // Not where the last listing saw it: list the folder once more.
    Rescan();
    return Lookup(name, inode);
}

void CMessageFileIndex::Rescan() {
    ++m_listings;
    m_files.clear();
    std::error_code ec;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (entry.empty() || entry[0] == '.')
            continue;
        struct stat info {};
        if (::stat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            m_files.emplace_back(static_cast<std::uint64_t>(info.st_ino), std::move(entry));
    }
    std::sort(m_files.begin(), m_files.end());
}

std::optional<std::string> CMessageFileIndex::Lookup(std::string_view name, std::uint64_t inode) const {
    const std::string id = StableMessageId(name);
    if (inode != 0) {
        // The stable id must match too: a deleted file's inode may serve a
        // new one, and a copy made by COPY may be a second link of it.
        for (auto it = std::lower_bound(m_files.begin(), m_files.end(),
                                        std::pair<std::uint64_t, std::string>(inode, ""));
             it != m_files.end() && it->first == inode; ++it)
            if (StableMessageId(it->second) == id)
                return it->second;
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (const auto& [number, entry] : m_files) {
        if (StableMessageId(entry) != id)
            continue;
        if (found)
            return std::nullopt; // two files share the id: neither is sure to be the one
        found = entry;
    }
    return found;
}

bool RenameWithUid(const fs::path& folderDir, std::string& name, std::int32_t& uid, int tries) {
    auto from = SafeJoin(folderDir, name);
    if (!from)
        return false;
    NameParts parts = SplitName(name, 3);
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt) {
            if (uid >= MaxMessageUid)
                return false; // the caller takes a UID afresh, which renews the validity
            ++uid;
        }
        parts.pieces[1] = std::to_string(uid);
        std::string newName = JoinName(parts);
        auto to = SafeJoin(folderDir, newName);
        if (to && RenameNoReplace(*from, *to)) {
            name = newName;
            return true;
        }
    }
    return false;
}

std::string WithUid(std::string_view name, std::int32_t uid) {
    NameParts parts = SplitName(name, 2);
    parts.pieces[1] = std::to_string(uid);
    return JoinName(parts);
}

std::string MakeCopyFileName(std::string_view name, std::int32_t uid, std::time_t when) {
    NameParts parts = SplitName(name, 2);
    parts.base = MakeBase(when);
    parts.pieces[1] = std::to_string(uid);
    return JoinName(parts);
}

std::string MakeAppendFileName(std::uint64_t size, std::int32_t uid, std::string_view letters,
                               std::time_t when) {
    std::string name =
        MakeBase(when) + ",S=" + std::to_string(size) + "." + std::to_string(static_cast<std::uint32_t>(uid));
    if (!letters.empty())
        name += "." + std::string(letters);
    return name;
}

std::string MakeDeliveryFileName(std::uint64_t size) {
    return MakeBase() + ",S=" + std::to_string(size);
}

void AddFlagLetter(std::string& name, char letter) {
    NameParts parts = SplitName(name, 3);
    StripChars(parts.pieces[2], std::string_view(&letter, 1));
    parts.pieces[2] += letter;
    name = JoinName(parts);
}

void RemoveFlagLetter(std::string& name, char letter) {
    NameParts parts = SplitName(name, 0);
    if (parts.pieces.size() < 3)
        return;
    StripChars(parts.pieces[2], std::string_view(&letter, 1));
    name = JoinName(parts);
}

void SetFlagLetters(std::string& name, std::string_view letters) {
    NameParts parts = SplitName(name, 0);
    if (parts.pieces.size() >= 3)
        parts.pieces[2] = std::string(letters);
    else {
        parts.pieces.resize(2);
        parts.pieces.emplace_back(letters);
    }
    name = JoinName(parts);
}

bool IsNewMessageName(std::string_view name) {
    const std::string_view letters = ReadMessageName(name).letters;
    return letters.empty() || letters.find('N') != std::string_view::npos;
}

bool ClaimNewMessage(std::string& name) {
    if (!IsNewMessageName(name))
        return false;
    const size_t mark = name.find(",S=");
    const size_t uidDot = mark == std::string::npos ? std::string::npos : name.find('.', mark + 3);
    if (uidDot == std::string::npos) {
        RemoveFlagLetter(name, 'N');
        if (ReadMessageName(name).letters.empty())
            AddFlagLetter(name, 'U');
        return true;
    }
    // In place, without taking the name apart: a session claims every new
    // message it opens, thousands at a time.
    const size_t lettersDot = name.find('.', uidDot + 1);
    if (lettersDot == std::string::npos) {
        name += ".U";
        return true;
    }
    const size_t begin = lettersDot + 1;
    size_t end = std::min(name.find('.', begin), name.size());
    for (size_t i = begin; i < end;) {
        if (name[i] == 'N') {
            name.erase(i, 1);
            --end;
        } else {
            ++i;
        }
    }
    if (begin == end)
        name.insert(begin, 1, 'U');
    return true;
}
