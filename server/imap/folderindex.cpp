#include "server/imap/folderindex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "server/imap/mailboxstore.h"

namespace fs = std::filesystem;

std::uint32_t FlagsFromLetters(const std::string& letters) {
    if (letters.empty())
        return FlagRecent;
    std::uint32_t flags = 0;
    for (char c : letters) {
        switch (c) {
        case 'S':
            flags |= FlagSeen;
            break;
        case 'D':
            flags |= FlagDeleted;
            break;
        case 'R':
            flags |= FlagAnswered;
            break;
        case 'F':
            flags |= FlagFlagged;
            break;
        case 'T':
            flags |= FlagDraft;
            break;
        default:
            break;
        }
    }
    return flags;
}

std::string FlagNames(std::uint32_t flags) {
    std::string out;
    auto add = [&](std::uint32_t flag, const char* name) {
        if (flags & flag)
            out += (out.empty() ? "" : " ") + std::string(name);
    };
    add(FlagAnswered, "\\Answered");
    add(FlagSeen, "\\Seen");
    add(FlagRecent, "\\Recent");
    add(FlagDeleted, "\\Deleted");
    add(FlagFlagged, "\\Flagged");
    add(FlagDraft, "\\Draft");
    return out;
}

std::vector<std::string> ListMessageFiles(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.empty() || name[0] == '.' || !it->is_regular_file(typeError))
            continue;
        names.push_back(std::move(name));
    }
    // Delivery names begin with their time: a stable, oldest-first order.
    std::sort(names.begin(), names.end());
    return names;
}

void SyncFolderIndex(const fs::path& directory, const fs::path& datPath, const std::string& section,
                     FolderIndex& index, bool keepNumbers, SyncChanges* changes) {
    // Taken before the listing: a change made while it runs shows at the next sync.
    struct stat st {};
    std::int64_t change = -1;
    if (::stat(directory.c_str(), &st) == 0)
        change = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    bool anyGone = false;
    for (const MessageEntry& entry : index.entries)
        anyGone = anyGone || entry.gone;
    if (change >= 0 && change == index.scannedChange && index.folderName == section &&
        !(anyGone && !keepNumbers))
        return;
    index.scannedChange = change;
    index.folderName = section;
    // The counters are read after the listing: a file stored meanwhile with
    // a UID it took (APPEND, COPY) then lies below uidnext and keeps it.
    std::vector<std::string> files = ListMessageFiles(directory);
    FolderInfo info;
    ReadFolderInfo(datPath, section, info);
    if (info.uidValidity <= 0) {
        // A folder without a section yet: clients need a lasting UIDVALIDITY.
        UpdateFolderInfo(datPath, section, [](FolderInfo&) {});
        ReadFolderInfo(datPath, section, info);
    }
    index.uidNext = std::max(info.uidNext, 1);
    std::unordered_set<std::string> claimed;
    std::unordered_map<std::string, size_t> fileByName;
    std::unordered_map<std::string, std::vector<size_t>> filesById;
    for (size_t i = 0; i < files.size(); ++i) {
        fileByName.emplace(files[i], i);
        filesById[StableMessageId(files[i])].push_back(i);
    }

    // Entries whose file is still there, under its name or, renamed by
    // another session's flag change, under the same id and UID.
    std::uint32_t removedBefore = 0;
    std::vector<MessageEntry> kept;
    kept.reserve(index.entries.size());
    for (size_t i = 0; i < index.entries.size(); ++i) {
        MessageEntry& entry = index.entries[i];
        bool present = false;
        if (fileByName.count(entry.fileName) && !claimed.count(entry.fileName)) {
            present = true;
        } else if (auto it = filesById.find(StableMessageId(entry.fileName)); it != filesById.end()) {
            for (size_t f : it->second) {
                std::int64_t size = 0;
                std::int32_t uid = 0;
                std::string letters = ParseMessageFileName(files[f], size, uid);
                if (uid != entry.uid || claimed.count(files[f]))
                    continue;
                entry.fileName = files[f];
                // Recent stays what this session saw at first.
                entry.flags = FlagsFromLetters(letters) | (entry.flags & FlagRecent);
                present = true;
                break;
            }
        }
        if (present) {
            claimed.insert(entry.fileName);
            entry.gone = false;
            kept.push_back(std::move(entry));
        } else if (keepNumbers) {
            entry.gone = true;
            kept.push_back(std::move(entry));
        } else if (changes) {
            changes->expunged.push_back(static_cast<std::uint32_t>(i + 1 - removedBefore++));
        }
    }
    index.entries = std::move(kept);

    std::unordered_set<std::int32_t> usedUids;
    std::int32_t highest = 0;
    for (const MessageEntry& entry : index.entries) {
        usedUids.insert(entry.uid);
        highest = std::max(highest, entry.uid);
    }
    const size_t before = index.entries.size();
    // Files that need a UID get theirs from one block taken in one locked step.
    std::vector<MessageEntry> unnumbered;
    for (const std::string& file : files) {
        if (claimed.count(file))
            continue;
        std::int64_t size = 0;
        std::int32_t uid = 0;
        std::string letters = ParseMessageFileName(file, size, uid);
        MessageEntry entry;
        entry.fileName = file;
        entry.flags = FlagsFromLetters(letters);
        if (uid >= 1 && uid < index.uidNext && !usedUids.count(uid)) {
            // A file that keeps its UID would land between known messages.
            if (keepNumbers && uid < highest)
                continue;
            entry.uid = uid;
            usedUids.insert(uid);
            index.entries.push_back(std::move(entry));
        } else {
            unnumbered.push_back(std::move(entry));
        }
    }
    if (!unnumbered.empty()) {
        std::int32_t first = AllocateUids(datPath, section, static_cast<std::int32_t>(unnumbered.size()));
        for (size_t k = 0; first > 0 && k < unnumbered.size(); ++k) {
            MessageEntry& entry = unnumbered[k];
            std::int32_t uid = first + static_cast<std::int32_t>(k);
            // One try: another UID of the block may belong to the next file.
            if (!RenameWithUid(directory, entry.fileName, uid, 1))
                continue; // renamed by another session meanwhile: the next sync finds it
            entry.uid = uid;
            index.uidNext = std::max(index.uidNext, uid < MaxMessageUid ? uid + 1 : uid);
            usedUids.insert(uid);
            index.entries.push_back(std::move(entry));
        }
    }
    std::stable_sort(index.entries.begin(), index.entries.end(),
                     [](const MessageEntry& a, const MessageEntry& b) { return a.uid < b.uid; });
    if (changes)
        changes->added += static_cast<std::uint32_t>(index.entries.size() - before);

    index.messageCount = static_cast<std::int32_t>(index.entries.size());
    index.recentCount = 0;
    index.unseenCount = 0;
    for (const MessageEntry& entry : index.entries) {
        if (entry.flags & FlagRecent)
            ++index.recentCount;
        if (!(entry.flags & FlagSeen))
            ++index.unseenCount;
    }
    ReadFolderInfo(datPath, section, info);
    index.uidValidity = static_cast<std::uint32_t>(info.uidValidity);
    index.uidNext = std::max(index.uidNext, info.uidNext);
    index.subscribed = info.subscribed;
}

std::int64_t ClientMessageSize(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Stored in wire form: each line that begins with "." carries one more,
    // and the message ends with CR LF "." CR LF.
    std::int64_t total = 0, stuffed = 0;
    char buffer[65536];
    bool lineStart = true;
    std::string tail;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (lineStart && buffer[i] == '.')
                ++stuffed;
            lineStart = buffer[i] == '\n';
        }
        total += n;
        tail.append(buffer, static_cast<size_t>(n));
        if (tail.size() > 5)
            tail.erase(0, tail.size() - 5);
    }
    ::close(fd);
    if (tail.size() >= 3 && tail.compare(tail.size() - 3, 3, ".\r\n") == 0 &&
        (tail.size() == 3 || tail[tail.size() - 4] == '\n')) {
        // The terminator's dot is no stuffing; its ".\r\n" is dropped.
        return total - 3 - (stuffed - 1);
    }
    return total - stuffed;
}
