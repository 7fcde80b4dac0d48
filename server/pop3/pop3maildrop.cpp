// The transaction state: the maildrop scanned at login, the commands over it,
// and the update at QUIT that removes the messages marked by DELE.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "common/accounts/quota.h"
#include "common/strutil.h"
#include "server/mailstore/mailboxstore.h"
#include "server/mailstore/messagefiles.h"
#include "server/pop3/pop3session.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t BlockSize = 65536;

// The size recorded after the name's last ",S=", 0 when there is none.
std::uint64_t QuotaSizeOf(const std::string& name) {
    size_t comma = name.rfind(',');
    if (comma == std::string::npos || name.size() - comma - 1 < 3 || name.compare(comma + 1, 2, "S=") != 0)
        return 0;
    return std::strtoull(name.c_str() + comma + 3, nullptr, 10);
}

// One message as a listing holds it, from the file's name and inode.
Pop3MessageEntry ListEntry(const fs::path& folder, ListedMessageFile& file) {
    Pop3MessageEntry entry;
    entry.inode = file.inode;
    struct stat info {};
    if (::stat((folder / file.name).c_str(), &info) == 0) {
        entry.inode = static_cast<std::uint64_t>(info.st_ino);
        // The store names what RETR sends when it knows it; otherwise the
        // file is read once.
        const std::int64_t served = ReadMessageName(file.name).lineSize;
        if (served >= 0) {
            entry.size = static_cast<std::uint64_t>(served);
        } else if (auto scan = ScanStoredMessage(folder / file.name)) {
            entry.size = static_cast<std::uint64_t>(LineOctets(*scan));
        }
        entry.quotaSize = QuotaSizeOf(file.name);
        if (entry.quotaSize == 0)
            entry.quotaSize = static_cast<std::uint64_t>(info.st_size);
    }
    entry.uidl = StableMessageId(file.name);
    entry.fileName = std::move(file.name);
    return entry;
}

// Lists INBOX, oldest first. Files that an earlier listing holds under the
// same name and inode are taken from it: a file never changes under its
// name, so only new names are looked at.
std::shared_ptr<Pop3Listing> ListFolder(const fs::path& folder, const Pop3Listing* earlier) {
    std::unordered_map<std::string_view, const Pop3MessageEntry*> known;
    if (earlier) {
        known.reserve(earlier->messages.size());
        for (const Pop3MessageEntry& entry : earlier->messages)
            known.emplace(entry.fileName, &entry);
    }
    std::vector<ListedMessageFile> files = ListMessageDirectory(folder);
    // Names begin with the delivery time: oldest first.
    std::sort(files.begin(), files.end(),
              [](const ListedMessageFile& a, const ListedMessageFile& b) { return a.name < b.name; });
    auto listing = std::make_shared<Pop3Listing>();
    listing->messages.reserve(files.size());
    std::unordered_map<std::string, int> idCount;
    for (ListedMessageFile& file : files) {
        auto old = known.find(file.name);
        if (old != known.end() && old->second->inode == file.inode) {
            listing->messages.push_back(*old->second);
            // Drops the inode suffix a duplicate id got; set again below.
            listing->messages.back().uidl = StableMessageId(file.name);
        } else {
            listing->messages.push_back(ListEntry(folder, file));
        }
        ++idCount[listing->messages.back().uidl];
        listing->totalSize += listing->messages.back().size;
    }
    // Files that share a stable id (copies made by older versions) are told
    // apart by their inode, which their renames keep.
    for (Pop3MessageEntry& entry : listing->messages)
        if (idCount[entry.uidl] > 1)
            entry.uidl += "." + std::to_string(entry.inode);
    return listing;
}

// The last listing of each folder, for the next login. Every change of the
// folder's entries (a delivery, a rename, a removal) changes its change
// time, so a listing is reused as it is only while the folder's times are
// those it was made with; after a change the next login lists the names and
// looks only at the new ones.
struct KeptListing {
    struct stat folder {};
    bool settled = false;
    std::shared_ptr<const Pop3Listing> listing;
};

// Folder times advance by clock ticks: a change in the tick of the last one
// may leave them as they were. A listing is reused unlisted only when the
// folder was last changed this long before it was made.
constexpr std::time_t SettledSeconds = 2;
// Messages of all kept listings together, so memory stays bounded.
constexpr size_t MaxKeptMessages = 1000000;

std::mutex KeptLock;
std::map<std::string, KeptListing> Kept;
size_t KeptMessages = 0;

bool SameTimes(const struct stat& a, const struct stat& b) {
    auto same = [](const timespec& x, const timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && same(a.st_mtim, b.st_mtim) &&
           same(a.st_ctim, b.st_ctim);
}

std::shared_ptr<const Pop3Listing> ListInbox(const fs::path& folder) {
    struct stat before {};
    if (::stat(folder.c_str(), &before) != 0)
        return std::make_shared<Pop3Listing>();
    std::shared_ptr<const Pop3Listing> earlier;
    {
        std::lock_guard guard(KeptLock);
        auto kept = Kept.find(folder.string());
        if (kept != Kept.end()) {
            if (kept->second.settled && SameTimes(kept->second.folder, before))
                return kept->second.listing;
            if (kept->second.folder.st_dev == before.st_dev && kept->second.folder.st_ino == before.st_ino)
                earlier = kept->second.listing;
        }
    }
    std::time_t now = std::time(nullptr);
    std::shared_ptr<const Pop3Listing> listing = ListFolder(folder, earlier.get());
    bool settled = std::max(before.st_mtim.tv_sec, before.st_ctim.tv_sec) + SettledSeconds <= now;
    std::lock_guard guard(KeptLock);
    auto kept = Kept.find(folder.string());
    if (kept != Kept.end()) {
        KeptMessages -= kept->second.listing->messages.size();
        Kept.erase(kept);
    }
    if (listing->messages.size() <= MaxKeptMessages) {
        while (KeptMessages + listing->messages.size() > MaxKeptMessages) {
            KeptMessages -= Kept.begin()->second.listing->messages.size();
            Kept.erase(Kept.begin());
        }
        Kept[folder.string()] = KeptListing{before, settled, listing};
        KeptMessages += listing->messages.size();
    }
    return listing;
}

} // namespace

void CPop3Session::ScanMaildrop() {
    m_deleted.clear();
    m_deletedSize = 0;
    m_messageIndex = CMessageFileIndex(InboxFolder());
    m_maildrop = ListInbox(InboxFolder());
}

int CPop3Session::OpenMessage(const Pop3MessageEntry& entry) {
    // A message another session renamed is found by its inode; the session's
    // index remembers the new name.
    auto current = m_messageIndex.Find(entry.fileName, entry.inode);
    if (!current)
        return -1;
    int fd = ::open((InboxFolder() / *current).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || (entry.inode != 0 && info.st_ino != entry.inode))) {
        ::close(fd); // renamed again in between
        fd = -1;
    }
    return fd;
}

int CPop3Session::ParseMessageNumber(const std::string& arg) {
    const auto& messages = m_maildrop->messages;
    if (arg.empty())
        return 0;
    if (arg[0] < '0' || arg[0] > '9') {
        SendResponse("-ERR syntax error\r\n");
        return -1;
    }
    std::uint64_t number = 0;
    for (size_t i = 0; i < arg.size() && arg[i] >= '0' && arg[i] <= '9' && number <= messages.size(); ++i)
        number = number * 10 + static_cast<std::uint64_t>(arg[i] - '0');
    if (number == 0) {
        SendResponse("-ERR messages are counted from 1\r\n");
        return -1;
    }
    if (number > messages.size()) {
        SendResponse("-ERR not that many messages\r\n");
        return -1;
    }
    if (IsDeleted(number - 1)) {
        SendResponse("-ERR already deleted\r\n");
        return -1;
    }
    return static_cast<int>(number);
}

void CPop3Session::OnStat() {
    if (!m_loggedIn)
        return OnUnknownCommand("");
    LogText("command = STAT");
    std::uint64_t count = m_maildrop->messages.size() - m_deleted.size();
    std::uint64_t total = m_maildrop->totalSize - m_deletedSize;
    SendResponse("+OK " + std::to_string(count) + " " + std::to_string(total) + "\r\n");
}

void CPop3Session::OnList(const std::string& arg) {
    if (!m_loggedIn)
        return OnUnknownCommand(arg);
    LogString("command = LIST " + arg);
    int number = ParseMessageNumber(arg);
    if (number < 0)
        return;
    if (number > 0)
        return SendResponse("+OK " + std::to_string(number) + " " +
                            std::to_string(m_maildrop->messages[number - 1].size) + "\r\n");
    std::string reply = "+OK\r\n";
    for (size_t i = 0; i < m_maildrop->messages.size(); ++i)
        if (!IsDeleted(i))
            reply += std::to_string(i + 1) + " " + std::to_string(m_maildrop->messages[i].size) + "\r\n";
    SendResponse(reply + ".\r\n");
}

void CPop3Session::OnUidl(const std::string& arg) {
    if (!m_loggedIn)
        return OnUnknownCommand(arg);
    LogString("command = UIDL " + arg);
    int number = ParseMessageNumber(arg);
    if (number < 0)
        return;
    if (number > 0)
        return SendResponse("+OK " + std::to_string(number) + " " + m_maildrop->messages[number - 1].uidl +
                            "\r\n");
    std::string reply = "+OK\r\n";
    for (size_t i = 0; i < m_maildrop->messages.size(); ++i)
        if (!IsDeleted(i))
            reply += std::to_string(i + 1) + " " + m_maildrop->messages[i].uidl + "\r\n";
    SendResponse(reply + ".\r\n");
}

void CPop3Session::OnTop(const std::string& arg) {
    if (!m_loggedIn)
        return OnUnknownCommand(arg);
    LogString("command = TOP " + arg);
    int number = ParseMessageNumber(arg);
    if (number < 0)
        return;
    if (number == 0)
        return SendResponse("-ERR syntax error\r\n");
    long lines = 0;
    std::string count = ArgumentOf(arg);
    if (!count.empty())
        lines = std::max(0L, std::strtol(count.c_str(), nullptr, 10));
    SendMessage(number, lines);
}

void CPop3Session::OnRetr(const std::string& arg) {
    if (!m_loggedIn)
        return OnUnknownCommand(arg);
    LogString("command = RETR " + arg);
    int number = ParseMessageNumber(arg);
    if (number < 0)
        return;
    if (number == 0)
        return SendResponse("-ERR syntax error\r\n");
    SendMessage(number, -1);
}

void CPop3Session::SendMessage(int number, long lines) {
    int fd = OpenMessage(m_maildrop->messages[number - 1]);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) != 0) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        return SendResponse("-ERR unable to open that message\r\n");

    // The file is in wire form (dots stuffed) and goes out as stored, but
    // for the store's end line, which is sent once whatever the line ends
    // before it, and a bare LF, which becomes CR LF. The status line and the
    // end line ride along with the blocks, so a message takes one write per
    // block.
    const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);
    char tail[StoredMessageScan::TailBytes];
    const size_t tailSize = static_cast<size_t>(std::min<std::uint64_t>(fileSize, sizeof tail));
    ssize_t got = ::pread(fd, tail, tailSize, static_cast<off_t>(fileSize - tailSize));
    const std::uint64_t textSize = got == static_cast<ssize_t>(tailSize)
                                       ? StoredTextLength(std::string_view(tail, tailSize), fileSize)
                                       : fileSize;
    std::string block(BlockSize, '\0');
    std::string out = "+OK\r\n";
    std::uint64_t sent = 0, read = 0;
    bool inHeader = true, usedUp = false;
    long remaining = lines;
    // The last byte taken, and the line being walked: its length so far and
    // whether it began with CR (TOP counts a lone CR as an empty line).
    char last = '\n';
    size_t lineLength = 0;
    bool crFirst = false;
    while (!usedUp && read < textSize) {
        ssize_t n = ::read(fd, block.data(),
                           static_cast<size_t>(std::min<std::uint64_t>(BlockSize, textSize - read)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        read += static_cast<std::uint64_t>(n);
        const size_t before = out.size();
        for (size_t pos = 0; pos < static_cast<size_t>(n) && !usedUp;) {
            const char* start = block.data() + pos;
            const char* lf = static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(n) - pos));
            const size_t length = lf ? static_cast<size_t>(lf - start) : static_cast<size_t>(n) - pos;
            if (length > 0) {
                if (lineLength == 0)
                    crFirst = *start == '\r';
                lineLength += length;
                last = start[length - 1];
                out.append(start, length);
            }
            pos += length;
            if (!lf)
                break;
            out.append(last == '\r' ? "\n" : "\r\n");
            last = '\n';
            ++pos;
            const bool empty = lineLength == 0 || (lineLength == 1 && crFirst);
            lineLength = 0;
            if (lines < 0)
                continue;
            // TOP: the header, the empty line after it and `lines` body lines.
            if (inHeader) {
                if (!empty)
                    continue;
                inHeader = false;
            } else {
                --remaining;
            }
            usedUp = remaining <= 0;
        }
        sent += out.size() - before;
        if (out.size() >= BlockSize) {
            SendResponse(out);
            out.clear();
        }
    }
    ::close(fd);
    // The end line goes on a line of its own: no empty line is added before it.
    const std::string_view end = last == '\n' ? ".\r\n" : "\r\n.\r\n";
    out.append(end);
    sent += end.size();
    SendResponse(out);
    AddMessageStats(sent, 1);
}

void CPop3Session::OnDele(const std::string& arg) {
    if (!m_loggedIn)
        return OnUnknownCommand(arg);
    LogString("command = DELE " + arg);
    int number = ParseMessageNumber(arg);
    if (number < 0)
        return;
    if (number == 0)
        return SendResponse("-ERR syntax error\r\n");
    m_deleted.insert(static_cast<size_t>(number - 1));
    m_deletedSize += m_maildrop->messages[number - 1].size;
    SendResponse("+OK\r\n");
}

void CPop3Session::OnLast(const std::string& arg) {
    if (!m_loggedIn)
        return OnUnknownCommand(arg);
    LogString("command = Last " + arg);
    SendResponse("+OK 0\r\n");
}

void CPop3Session::OnNoop() {
    LogText("command = NOOP");
    SendResponse("+OK\r\n");
}

void CPop3Session::OnRset() {
    if (!m_loggedIn)
        return OnUnknownCommand("");
    LogText("command = RSET");
    m_deleted.clear();
    m_deletedSize = 0;
    SendResponse("+OK\r\n");
}

void CPop3Session::OnQuit() {
    LogText("command = QUIT");
    if (m_loggedIn)
        UpdateMailbox();
    // Free the mailbox before the reply, so that the client may log in again at once.
    if (m_maildropLock >= 0) {
        ::close(m_maildropLock);
        m_maildropLock = -1;
    }
    SendResponse("+OK\r\n");
    LogText("quit, closing connection");
}

void CPop3Session::CloseAfterError() {
    // A broken or timed-out connection never reaches the update state
    // (RFC 1939): its marked messages stay.
    LogText("exception, closing connection");
}

void CPop3Session::UpdateMailbox() {
    // Removals and their subtractions as one step for the quota checks.
    CUsageLock usage(m_mailboxFolder / "mailsize.dat");
    for (size_t index : m_deleted) {
        const Pop3MessageEntry& entry = m_maildrop->messages[index];
        auto current = m_messageIndex.Find(entry.fileName, entry.inode);
        if (!current || ::unlink((InboxFolder() / *current).c_str()) != 0) {
            LogString("deleted messages error (file: " + entry.fileName + ")");
            continue;
        }
        if (!usage.Subtract(static_cast<std::int64_t>(entry.quotaSize), 1))
            LogText("Quota delete error!");
    }
}
