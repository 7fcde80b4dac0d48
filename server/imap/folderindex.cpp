#include "server/imap/folderindex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <numeric>
#include <ctime>
#include <tuple>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "common/safepath.h"
#include "platform/fileio.h"
#include "server/mailstore/mailboxstore.h"
#include "server/mailstore/messagefiles.h"

namespace fs = std::filesystem;

std::uint32_t FlagsFromLetters(std::string_view letters) {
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
        case 'N':
            flags |= FlagRecent;
            break;
        default:
            break;
        }
    }
    return flags;
}

std::string FlagNames(std::uint32_t flags) {
    std::string out;
    AppendFlagNames(out, flags);
    return out;
}

void AppendFlagNames(std::string& out, std::uint32_t flags) {
    const size_t start = out.size();
    auto add = [&](std::uint32_t flag, std::string_view name) {
        if (!(flags & flag))
            return;
        if (out.size() > start)
            out += ' ';
        out += name;
    };
    add(FlagAnswered, "\\Answered");
    add(FlagSeen, "\\Seen");
    add(FlagRecent, "\\Recent");
    add(FlagDeleted, "\\Deleted");
    add(FlagFlagged, "\\Flagged");
    add(FlagDraft, "\\Draft");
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

namespace {

struct ListedFile {
    std::string name;
    std::int32_t uid = 0;
    // Numbered by this listing and claimed as recent for its index.
    bool claimed = false;
};

// Arrival order of files without a UID: when each came into the folder
// (the rename that placed it sets its change time), then when it was
// written, then the time and number its name begins with, as numbers.
using ArrivalKey = std::tuple<std::int64_t, std::int64_t, std::uint64_t, std::uint64_t, std::string_view>;

ArrivalKey ArrivalOf(int dirFd, std::string_view name) {
    std::uint64_t values[2] = {0, 0};
    const char* p = name.data();
    const char* end = p + name.size();
    for (std::uint64_t& value : values) {
        auto [next, error] = std::from_chars(p, end, value);
        if (error != std::errc() || next == end || *next != '.')
            break;
        p = next + 1;
    }
    struct stat st {};
    std::int64_t placed = 0, written = 0;
    if (::fstatat(dirFd, std::string(name).c_str(), &st, 0) == 0) {
        placed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        written = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return {placed, written, values[0], values[1], name};
}

// A directory's time is taken from the kernel's coarse clock when a change
// is made (or from a finer one, never below it): a time below the coarse
// clock read before the look cannot be shared by a change still to come. A
// file system that keeps whole seconds only needs SecondsSettled more.
constexpr std::int64_t SecondsSettled = 2000000000;

std::int64_t CoarseNowNanoseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool Settled(const FolderStamp& stamp, std::int64_t before) {
    return stamp.Known() && stamp.change < before - (stamp.change % 1000000000 == 0 ? SecondsSettled : 0);
}

FolderStamp StampOf(const fs::path& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0)
        return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

} // namespace

FolderStamp SettledStamp(const fs::path& directory) {
    const std::int64_t before = CoarseNowNanoseconds();
    const FolderStamp stamp = StampOf(directory);
    return Settled(stamp, before) ? stamp : FolderStamp();
}

namespace {

// The last listing of each folder directory taken while its stamp had
// settled, shared by every session: as long as the directory keeps that
// stamp, its content is that listing, so a session opening the folder takes
// it instead of reading the directory again. Only listings with nothing
// left to number are kept, at most SettledListingFiles names in all.
struct SettledListing {
    FolderStamp stamp;
    std::vector<ListedFile> files;
};
constexpr size_t SettledListingFiles = 200000;
std::mutex SettledListingsLock;
std::unordered_map<std::string, SettledListing> SettledListings;
size_t SettledListingsSize = 0;

std::optional<std::vector<ListedFile>> FindSettledListing(const fs::path& directory,
                                                          const FolderStamp& stamp) {
    std::lock_guard guard(SettledListingsLock);
    auto it = SettledListings.find(directory.native());
    if (!stamp.Known() || it == SettledListings.end() || it->second.stamp != stamp)
        return std::nullopt;
    return it->second.files;
}

void KeepSettledListing(const fs::path& directory, const FolderStamp& stamp,
                        const std::vector<ListedFile>& files) {
    if (!stamp.Known() || files.size() > SettledListingFiles)
        return;
    std::lock_guard guard(SettledListingsLock);
    SettledListing& kept = SettledListings[directory.native()];
    SettledListingsSize -= kept.files.size();
    if (SettledListingsSize + files.size() > SettledListingFiles) {
        SettledListings.clear();
        SettledListingsSize = 0;
    }
    SettledListing& fresh = SettledListings[directory.native()];
    fresh.stamp = stamp;
    fresh.files = files;
    SettledListingsSize += files.size();
}

// The message files of a folder in directory order with the UIDs their names carry.
std::vector<ListedFile> ListFolder(const fs::path& directory) {
    std::vector<ListedFile> listed;
    for (ListedMessageFile& file : ListMessageDirectory(directory)) {
        const std::int32_t uid = ReadMessageName(file.name).uid;
        listed.push_back({std::move(file.name), uid});
    }
    return listed;
}

// Renames of message files made in each folder directory (by device and
// inode), counted after each rename: a listing taken when the count was c
// names every message as it is while the count stays c.
std::mutex FolderRenamesLock;
std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> FolderRenames;

std::uint64_t RenamesIn(const FolderStamp& folder) {
    std::lock_guard guard(FolderRenamesLock);
    auto it = FolderRenames.find({folder.device, folder.inode});
    return it == FolderRenames.end() ? 0 : it->second;
}

std::uint64_t CountRename(const FolderStamp& folder) {
    std::lock_guard guard(FolderRenamesLock);
    return ++FolderRenames[{folder.device, folder.inode}];
}

FolderStamp IdentityOf(int dirFd) {
    struct stat st {};
    if (::fstat(dirFd, &st) != 0)
        return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), 0};
}

// Gives each file that needs one its UID: files without a UID, with one at
// or above uidnext, or with one an earlier file holds. They are numbered
// above uidnext in arrival order and renamed, and uidnext is stored, under
// the caller's hold of the mailbox's lock. Numbering is renames only: the
// writers named the sizes a file is served with. With claimNew a new
// message's one rename also makes it old for every other session (recent
// for this one). False when nothing needed a UID.
bool NumberFiles(const CMailboxLock& lock, int dirFd, std::vector<ListedFile>& listed,
                 const fs::path& datPath, const std::string& section, bool claimNew) {
    FolderInfo info;
    ReadFolderInfo(datPath, section, info);
    const std::int32_t uidNext = std::max(info.uidNext, 1);
    std::vector<size_t> unnumbered;
    std::unordered_map<std::int32_t, size_t> holders;
    holders.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        if (listed[i].uid < 1 || listed[i].uid >= uidNext) {
            unnumbered.push_back(i);
            continue;
        }
        auto [it, added] = holders.emplace(listed[i].uid, i);
        if (added)
            continue;
        // Two files with one UID (a copy made outside IMAP): the one this
        // store numbered keeps it (it carries the client size), else the older.
        auto key = [&](size_t k) {
            return std::make_tuple(ReadMessageName(listed[k].name).clientSize < 0,
                                   ArrivalOf(dirFd, listed[k].name));
        };
        if (key(i) < key(it->second)) {
            unnumbered.push_back(it->second);
            it->second = i;
        } else {
            unnumbered.push_back(i);
        }
    }
    if (unnumbered.empty())
        return false;
    std::vector<std::pair<ArrivalKey, size_t>> arrivals;
    for (size_t i : unnumbered)
        arrivals.emplace_back(ArrivalOf(dirFd, listed[i].name), i);
    std::sort(arrivals.begin(), arrivals.end());
    for (size_t k = 0; k < arrivals.size(); ++k)
        unnumbered[k] = arrivals[k].second;
    const std::int32_t first =
        AllocateUids(lock, datPath, section, static_cast<std::int32_t>(unnumbered.size()));
    for (size_t k = 0; k < unnumbered.size(); ++k) {
        ListedFile& file = listed[unnumbered[k]];
        const std::int32_t uid = first > 0 ? first + static_cast<std::int32_t>(k) : 0;
        if (uid > 0 && dirFd >= 0) {
            std::string name = WithUid(file.name, uid);
            // Files stored before their writers named the sizes are read once.
            if (ReadMessageName(name).clientSize < 0)
                if (auto scan = ScanStoredMessageAt(dirFd, file.name))
                    AddServedSizes(name, *scan);
            const bool claimed = claimNew && ClaimNewMessage(name);
            if (IsSafeName(file.name) && IsSafeName(name) && RenameNoReplaceAt(dirFd, file.name, name)) {
                file.name = std::move(name);
                file.uid = uid;
                file.claimed = claimed;
                continue;
            }
        }
        // Left for the next sync, which numbers it afresh.
        file.uid = 0;
    }
    std::erase_if(listed, [](const ListedFile& file) { return file.uid < 1; });
    return true;
}

// Claims the new messages above claimAbove that came with their UID (APPEND,
// COPY) and no claim yet; false when there was none.
bool ClaimListed(int dirFd, std::vector<ListedFile>& listed, std::int32_t claimAbove) {
    bool renamed = false;
    std::string name;
    for (ListedFile& file : listed) {
        if (file.claimed || file.uid <= claimAbove || !IsNewMessageName(file.name))
            continue;
        name.assign(file.name);
        ClaimNewMessage(name);
        if (dirFd >= 0 && IsSafeName(file.name) && IsSafeName(name) &&
            RenameNoReplaceAt(dirFd, file.name, name)) {
            file.name.swap(name);
            file.claimed = true;
            renamed = true;
        }
    }
    return renamed;
}

// Lists the folder and numbers its new files (with claimNew, claims the new
// messages above claimAbove too), all in one hold of the mailbox's lock, so
// every session sees UIDs appear in ascending order and no session lists a
// new message between its numbering and its claim. settled is the
// directory's stamp taken before, when it had settled.
std::vector<ListedFile> ListAndNumber(const fs::path& directory, const fs::path& datPath,
                                      const std::string& section, bool claimNew, std::int32_t claimAbove,
                                      const FolderStamp& settled) {
    CMailboxLock lock(datPath);
    std::optional<std::vector<ListedFile>> kept = FindSettledListing(directory, settled);
    std::vector<ListedFile> listed = kept ? std::move(*kept) : ListFolder(directory);
    bool renamed = false;
    if (!kept || claimNew) {
        // One open directory for the files' stats, reads and renames: no path walk per file.
        CFileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        renamed = !kept && NumberFiles(lock, dir.Get(), listed, datPath, section, claimNew);
        renamed = (claimNew && ClaimListed(dir.Get(), listed, claimAbove)) || renamed;
        if (renamed && dir.Get() >= 0)
            CountRename(IdentityOf(dir.Get()));
    }
    if (!kept && !renamed)
        KeepSettledListing(directory, settled, listed);
    return listed;
}

} // namespace

void SyncFolderIndex(const fs::path& directory, const fs::path& datPath, const std::string& section,
                     FolderIndex& index, bool keepNumbers, SyncChanges* changes, bool claimNew) {
    // Taken before the listing: a change made while it runs shows at the next sync.
    const std::int64_t before = CoarseNowNanoseconds();
    const FolderStamp stamp = StampOf(directory);
    bool anyGone = false;
    for (const MessageEntry& entry : index.entries)
        anyGone = anyGone || entry.gone;
    if (stamp.Known() && stamp == index.scanned && index.folderName == section && !(anyGone && !keepNumbers))
        return;
    if (index.folderName != section) {
        index = FolderIndex();
        index.folderName = section;
    }
    // A change within the same clock tick as this look would leave the
    // directory's time as it is: only a settled time proves nothing changed since.
    index.scanned = Settled(stamp, before) ? stamp : FolderStamp();
    FolderInfo info;
    ReadFolderInfo(datPath, section, info);
    if (info.uidValidity <= 0) {
        // A folder without a section yet: clients need a lasting UIDVALIDITY.
        UpdateFolderInfo(datPath, section, [](FolderInfo&) {});
    }
    std::vector<ListedFile> files =
        ListAndNumber(directory, datPath, section, claimNew, index.highestUid, index.scanned);
    // The files in UID order: an entry finds its file by UID and stable id
    // together (files stored before ids were made unique may share an id).
    std::vector<size_t> byUid(files.size());
    std::iota(byUid.begin(), byUid.end(), size_t{0});
    std::sort(byUid.begin(), byUid.end(), [&](size_t a, size_t b) { return files[a].uid < files[b].uid; });

    // Entries whose file is still there, under its name or renamed (flag
    // letters) by another session: the stable id and the UID follow it.
    std::vector<bool> claimed(files.size(), false);
    std::uint32_t removedBefore = 0;
    std::vector<MessageEntry> kept;
    kept.reserve(index.entries.size());
    for (size_t i = 0; i < index.entries.size(); ++i) {
        MessageEntry& entry = index.entries[i];
        size_t match = files.size();
        auto first = std::lower_bound(byUid.begin(), byUid.end(), entry.uid,
                                      [&](size_t f, std::int32_t uid) { return files[f].uid < uid; });
        const std::string_view id = ReadMessageName(entry.fileName).stableId;
        for (auto it = first; it != byUid.end() && files[*it].uid == entry.uid; ++it)
            if (!claimed[*it] &&
                (files[*it].name == entry.fileName || ReadMessageName(files[*it].name).stableId == id)) {
                match = *it;
                break;
            }
        if (match < files.size()) {
            const ListedFile& file = files[match];
            claimed[match] = true;
            if (file.name != entry.fileName) {
                // Recent stays what this session saw at first.
                const std::uint32_t was = entry.flags;
                entry.flags =
                    FlagsFromLetters(ReadMessageName(file.name).letters) | (entry.flags & FlagRecent);
                entry.fileName = file.name;
                if (changes && ((was ^ entry.flags) & ~static_cast<std::uint32_t>(FlagRecent)))
                    changes->flagsChanged.push_back(static_cast<std::uint32_t>(kept.size() + 1));
            }
            entry.gone = false;
            kept.push_back(std::move(entry));
        } else if (keepNumbers) {
            entry.gone = true;
            kept.push_back(std::move(entry));
        } else if (changes) {
            changes->expunged.push_back(static_cast<std::uint32_t>(i + 1 - removedBefore++));
        } else {
            ++removedBefore;
        }
    }
    index.entries = std::move(kept);

    // New messages join at the end only: a file whose UID lies below one
    // this session has shown would renumber what the client knows.
    std::vector<size_t> added;
    for (size_t i : byUid)
        if (!claimed[i] && files[i].uid > index.highestUid)
            added.push_back(i);
    index.entries.reserve(index.entries.size() + added.size());
    for (size_t i : added) {
        MessageEntry entry;
        const MessageName parts = ReadMessageName(files[i].name);
        entry.uid = files[i].uid;
        entry.flags = FlagsFromLetters(parts.letters) | (files[i].claimed ? FlagRecent : 0u);
        entry.size = parts.clientSize;
        entry.fileName = std::move(files[i].name);
        index.highestUid = std::max(index.highestUid, entry.uid);
        index.entries.push_back(std::move(entry));
    }
    if (changes)
        changes->added += static_cast<std::uint32_t>(added.size());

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
    index.uidNext = std::max(info.uidNext, 1);
    index.subscribed = info.subscribed;
}

std::vector<size_t> EntriesInSet(const FolderIndex& index, const SequenceSet& set, bool uid) {
    std::vector<size_t> places;
    const auto& entries = index.entries;
    if (entries.empty())
        return places;
    const std::uint32_t largest =
        uid ? static_cast<std::uint32_t>(entries.back().uid) : static_cast<std::uint32_t>(entries.size());
    for (const SequenceRange& range : ResolveSequenceSet(set, largest)) {
        size_t from = 0, to = 0;
        if (uid) {
            auto less = [](const MessageEntry& e, std::uint32_t u) {
                return static_cast<std::uint32_t>(e.uid) < u;
            };
            from = static_cast<size_t>(std::lower_bound(entries.begin(), entries.end(), range.low, less) -
                                       entries.begin());
            to = static_cast<size_t>(std::lower_bound(entries.begin(), entries.end(), range.high + 1ull,
                                                      [](const MessageEntry& e, std::uint64_t u) {
                                                          return static_cast<std::uint32_t>(e.uid) < u;
                                                      }) -
                                     entries.begin());
        } else {
            from = std::min<size_t>(range.low - 1, entries.size());
            to = std::min<size_t>(range.high, entries.size());
        }
        for (size_t i = from; i < to; ++i)
            places.push_back(i);
    }
    // Ranges may overlap or come in any order.
    if (set.size() > 1) {
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
    }
    return places;
}

std::int64_t ClientMessageSize(const fs::path& path) {
    auto scan = ScanStoredMessage(path);
    return scan ? ClientOctets(*scan) : -1;
}

std::optional<std::string> CFolderNames::Find(const fs::path& directory, std::int32_t uid,
                                              std::string_view stableId) {
    CFileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
        return std::nullopt;
    const FolderStamp folder = IdentityOf(dir.Get());
    const std::uint64_t renames = RenamesIn(folder);
    if (!m_listed || folder != m_folder || renames != m_renames) {
        m_byUid.clear();
        for (ListedMessageFile& file : ListMessageDirectory(directory))
            m_byUid[ReadMessageName(file.name).uid].push_back(std::move(file.name));
        m_folder = folder;
        m_renames = renames;
        m_listed = true;
        ++m_listings;
    }
    auto it = m_byUid.find(uid);
    if (it != m_byUid.end())
        for (const std::string& name : it->second)
            if (ReadMessageName(name).stableId == stableId)
                return name;
    return std::nullopt;
}

bool CFolderNames::Rename(const fs::path& directory, const std::string& from, const std::string& to) {
    CFileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0 || !IsSafeName(from) || !IsSafeName(to) || !RenameNoReplaceAt(dir.Get(), from, to))
        return false;
    const FolderStamp folder = IdentityOf(dir.Get());
    const std::uint64_t renames = CountRename(folder);
    // Only this rename since the listing: the listing stays true with it.
    if (m_listed && folder == m_folder && renames == m_renames + 1) {
        m_renames = renames;
        for (std::string& name : m_byUid[ReadMessageName(from).uid])
            if (name == from)
                name = to;
    }
    return true;
}
