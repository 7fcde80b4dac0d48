#pragma once
// Quota usage files (`mailsize.dat`, `ftpsize.dat`, "<public mailbox>.dat"): a header line
// "<size>S <count>C" followed by total lines "<size> <count>" that are summed up. Sizes and
// counts are 64-bit in memory. Every call holds an flock on the file, so an append is never
// lost to a concurrent rewrite.
// The file is not synced: a crash may leave NUL bytes in place of its last lines or a line cut
// short. A file that cannot be read whole is counted again from its folder and rewritten in
// place, under the same lock (a rename would leave a waiting appender writing to the old file);
// a rewrite a crash cuts short is again a file that cannot be read whole.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

// Whether one more item of addSize/addCount fits the file's limits: 0 fits, 1 size limit
// exceeded, 2 count limit exceeded, -1 the file could neither be read nor created, nor written
// (errno tells why: ENOSPC for a full disk). outSize and
// outCount (may be null) get the totals including the addition, never below 0. newSizeLimit and
// newCountLimit are given both or neither; when given they replace the file's limits. The
// addition itself is not recorded: the caller calls AddUsage once the item is stored.
// With usageFileBesideFolder the counted folder is the path without its extension, otherwise
// the folder the file lies in.
int CheckUsageQuota(const std::filesystem::path& path, std::int64_t addSize, std::int64_t addCount,
                    std::int64_t* outSize, std::int64_t* outCount, const std::int64_t* newSizeLimit,
                    const std::int64_t* newCountLimit, bool usageFileBesideFolder);

// For a usage file kept apart from the folder it counts (a network store's `ftpsize.dat` lies in
// the mailbox folder): under the file's lock, reads the totals, recounts them from folder (as
// ComputeFolderUsage) and writes them back when they are negative or reach a
// limit, then runs work with them, still under the lock, and appends the change work returns
// ({0, 0}: none). Creates a missing file with the limits' header. False when the file cannot be
// read or written.
struct UsageChange {
    std::int64_t size = 0;
    std::int64_t count = 0;
};
bool UpdateFolderUsage(const std::filesystem::path& path, const std::filesystem::path& folder,
                       std::int64_t sizeLimit, std::int64_t countLimit,
                       const std::function<UsageChange(std::int64_t size, std::int64_t count)>& work);

// How a folder is counted: a mailbox's messages lie in its subfolders (the files directly in it
// are the account's own), a public mailbox's directly in its folder, a net store's files by their
// size on disk (ComputeFolderUsage).
enum class UsageFolderKind { Mailbox, PublicMailbox, NetStore };

// Counts the usage again from the folder and rewrites the file, under its lock, with the limits
// given, else those of its header ("0S 0C" when it has none readable); creates a missing file.
// For a file whose lines a crash may have cut short of what the folder holds, and for an
// administrator's recount, which items stored or removed meanwhile must not escape. The totals
// counted go to counted. False when the file cannot be written.
bool RecountUsageFile(const std::filesystem::path& path, const std::filesystem::path& folder,
                      UsageFolderKind kind, const UsageChange* limits = nullptr,
                      UsageChange* counted = nullptr);

// An addition that ReserveUsage judged and recorded at once, before its item is in its folder:
// two writers can never both pass the last free room. Unless KeepUsage keeps it, it is taken
// back (a subtraction line) when the reservation is released or destroyed. Until then a recount
// of the file counts it beside the folder, in which its item is not yet visible; only a recount
// in the same process knows of it, and the server is the one process that stores mail.
class CUsageReservation {
  public:
    CUsageReservation() = default;
    ~CUsageReservation() { Release(); }
    CUsageReservation(CUsageReservation&& other) noexcept;
    CUsageReservation& operator=(CUsageReservation&& other) noexcept;
    CUsageReservation(const CUsageReservation&) = delete;
    CUsageReservation& operator=(const CUsageReservation&) = delete;

    bool Held() const { return m_held; }
    const std::filesystem::path& Path() const { return m_path; }
    // Takes the addition back: its item was not stored.
    void Release();

  private:
    friend int ReserveUsage(const std::filesystem::path&, std::int64_t, std::int64_t, std::int64_t*,
                            std::int64_t*, const std::int64_t*, const std::int64_t*, bool,
                            CUsageReservation&);
    friend bool KeepUsage(std::vector<CUsageReservation>&, const std::function<bool()>&);

    std::filesystem::path m_path;
    std::uint64_t m_device = 0, m_inode = 0;
    std::int64_t m_size = 0, m_count = 0;
    bool m_held = false;
};

// CheckUsageQuota, and when the item fits (0) its addition appended under the same lock and
// handed to reservation. Any other answer leaves reservation empty.
int ReserveUsage(const std::filesystem::path& path, std::int64_t addSize, std::int64_t addCount,
                 std::int64_t* outSize, std::int64_t* outCount, const std::int64_t* newSizeLimit,
                 const std::int64_t* newCountLimit, bool usageFileBesideFolder,
                 CUsageReservation& reservation);

// Puts reserved items in place for good: runs place (the renames that make them visible in their
// folders) under the locks of all the reservations' files, then keeps their additions when it
// answers true and takes them back when it answers false. place's answer.
bool KeepUsage(std::vector<CUsageReservation>& reservations, const std::function<bool()>& place);

// A reservation whose give-back line cannot be appended (the disk is full) is owed to its file:
// appended by the next call that locks the file, or by this, or forgotten when the file is counted
// again from its folder.
void SettleUsageGiveBacks();

// Whether this process holds reservations not yet kept or released, or give-backs it still owes
// after trying them once more: a stop now would leave their lines in files whose items never came.
bool UsageReservationsPending();

class CUsageFile;

// A usage file's lock held by its owner: items removed (or stored) while it is held and the
// change appended through it are one step, so that no check or recount of the file counts a
// removed item and then subtracts it again. A missing file is made by the first line appended
// (without header). The holder calls no other function of this file on the same usage file
// meanwhile.
class CUsageLock {
  public:
    explicit CUsageLock(const std::filesystem::path& path);
    ~CUsageLock();
    CUsageLock(const CUsageLock&) = delete;
    CUsageLock& operator=(const CUsageLock&) = delete;

    // Appends "<size> <count>"; false when the file could not be opened or written.
    bool Add(std::int64_t size, std::int64_t count);
    // Appends "-<size> -<count>".
    bool Subtract(std::int64_t size, std::int64_t count);

  private:
    std::filesystem::path m_path;
    std::unique_ptr<CUsageFile> m_file;
};

// Appends "<size> <count>"; creates the file (without header) when missing.
bool AddUsage(const std::filesystem::path& path, std::int64_t size, std::int64_t count);
// Appends "-<size> -<count>".
bool SubtractUsage(const std::filesystem::path& path, std::int64_t size, std::int64_t count);

// Totals of an existing file (limits passed are ignored), or a new file with the header of the
// limits passed and totals 0.
bool ReadOrCreateUsageFile(const std::filesystem::path& path, std::int64_t sizeLimit, std::int64_t countLimit,
                           std::int64_t* outSize, std::int64_t* outCount);

// Replaces the content with the header and one total line.
bool WriteUsageFile(const std::filesystem::path& path, std::int64_t sizeLimit, std::int64_t countLimit,
                    std::int64_t size, std::int64_t count);

// Messages of a mailbox folder tree: a ",S=<size>" at the end of a file name gives its size,
// otherwise its size on disk. Hidden entries (leading ".") are skipped; with skipTopLevelFiles
// the files directly in `folder` are not counted. Always true.
bool ComputeMailboxUsage(const std::filesystem::path& folder, std::uint64_t* outSize, std::int64_t* outCount,
                         bool skipTopLevelFiles);

// Every non-hidden file of a folder tree by its size on disk; each folder in it counts as an
// entry too (of no size), as the network store's count limit counts folders. Always true.
bool ComputeFolderUsage(const std::filesystem::path& folder, std::int64_t* outSize, std::int64_t* outCount);
