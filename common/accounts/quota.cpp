#include "common/accounts/quota.h"
#include "common/accounts/usagerecount.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MaxUsageLineLength = 127;
constexpr int FoldLineCount = 512;

struct FileKey {
    std::uint64_t device = 0, inode = 0;
    auto operator<=>(const FileKey&) const = default;
};

// Reserved additions whose items are not yet in their folders, per usage file. Changed and read
// only under the file's lock.
std::mutex PendingLock;
std::map<FileKey, UsageChange> Pending;

void ChangePending(const FileKey& key, std::int64_t size, std::int64_t count) {
    std::lock_guard guard(PendingLock);
    UsageChange& pending = Pending[key];
    pending.size += size;
    pending.count += count;
    if (pending.size == 0 && pending.count == 0)
        Pending.erase(key);
}

UsageChange PendingFor(const FileKey& key) {
    std::lock_guard guard(PendingLock);
    auto found = Pending.find(key);
    return found == Pending.end() ? UsageChange{} : found->second;
}

// Give-backs whose line could not be appended (a full disk), per usage file: its lines count
// items that are in no folder until the line is appended or the file is counted again. Under
// PendingLock; appended only under the file's lock.
struct OwedGiveBack {
    fs::path path;
    UsageChange change;
};
std::map<FileKey, OwedGiveBack> Owed;

void Owe(const FileKey& key, const fs::path& path, std::int64_t size, std::int64_t count) {
    std::lock_guard guard(PendingLock);
    OwedGiveBack& owed = Owed[key];
    owed.path = path;
    owed.change.size += size;
    owed.change.count += count;
}

std::optional<OwedGiveBack> TakeOwed(const FileKey& key) {
    std::lock_guard guard(PendingLock);
    auto found = Owed.find(key);
    if (found == Owed.end())
        return std::nullopt;
    OwedGiveBack owed = std::move(found->second);
    Owed.erase(found);
    return owed;
}

// The file was counted again from its folder: nothing is owed to it any more.
void ForgetOwed(const FileKey& key) {
    std::lock_guard guard(PendingLock);
    Owed.erase(key);
}

// While a start's recount is owed: the files counted again since, which need it no more. Under
// PendingLock.
std::atomic<bool> RecountOwed{false};
std::set<FileKey> Recounted;

bool NeedsRecount(const FileKey& key) {
    if (!RecountOwed)
        return false;
    std::lock_guard guard(PendingLock);
    return RecountOwed && !Recounted.count(key);
}

void MarkRecounted(const FileKey& key) {
    if (!RecountOwed)
        return;
    std::lock_guard guard(PendingLock);
    Recounted.insert(key);
}

} // namespace

// An open usage file under an exclusive flock, closed on destruction.
class CUsageFile {
  public:
    CUsageFile(const fs::path& path, int flags, mode_t mode = 0644, bool lock = true) {
        do {
            m_fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        } while (m_fd < 0 && errno == EINTR);
        m_error = m_fd < 0 ? errno : 0;
        if (lock)
            Lock();
    }
    ~CUsageFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CUsageFile(const CUsageFile&) = delete;
    CUsageFile& operator=(const CUsageFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Error() const { return m_error; }
    void Lock() {
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    off_t Size() const {
        struct stat st {};
        return m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? st.st_size : -1;
    }
    // The file itself, whatever name it was opened by.
    FileKey Key() const {
        struct stat st {};
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
            return {};
        return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }

    bool ReadAll(std::string& text) {
        text.clear();
        char buffer[4096];
        for (off_t offset = 0;;) {
            ssize_t n = ::pread(m_fd, buffer, sizeof buffer, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            text.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
    }
    bool WriteAt(std::string_view text, off_t offset) {
        while (!text.empty()) {
            ssize_t n = ::pwrite(m_fd, text.data(), text.size(), offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            text.remove_prefix(static_cast<std::size_t>(n));
            offset += n;
        }
        return true;
    }
    bool Append(std::string_view text) {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            return false;
        off_t end = st.st_size;
        // A last line a kill cut off before its end is dropped, as if its
        // write had never begun: the new line would run on from it and read
        // as a wrong number. NUL bytes stay, for the next check to recount.
        char last = '\n';
        if (end > 0 && ::pread(m_fd, &last, 1, end - 1) != 1)
            return false;
        if (last != '\n' && last != '\0') {
            std::string content;
            if (!ReadAll(content))
                return false;
            std::size_t cut = content.rfind('\n');
            cut = cut == std::string::npos ? 0 : cut + 1;
            if (content.find('\0', cut) == std::string::npos) {
                end = static_cast<off_t>(cut);
                if (::ftruncate(m_fd, end) != 0)
                    return false;
            }
        }
        return WriteAt(text, end);
    }
    bool Replace(std::string_view text) {
        if (::ftruncate(m_fd, 0) != 0)
            return false;
        return WriteAt(text, 0);
    }

  private:
    int m_fd = -1;
    int m_error = 0;
};

namespace {

// atol: optional blanks, sign and digits; anything else ends the number. Saturates instead of
// overflowing.
std::int64_t ParseNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        if (value > (INT64_MAX - digit) / 10)
            return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

struct UsageContent {
    std::int64_t sizeLimit = 0;
    std::int64_t countLimit = 0;
    std::int64_t size = 0;
    std::int64_t count = 0;
    int lines = 0;
    // False when the lines cannot all be read: NUL bytes where a crash lost
    // their data, a line too long to be one, a last line cut before its end,
    // or nothing at all (every file written here holds at least one line).
    bool whole = true;
};

UsageContent ParseUsage(std::string_view text) {
    UsageContent content;
    content.whole = !text.empty() && text.back() == '\n' && text.find('\0') == std::string_view::npos;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > MaxUsageLineLength) {
            content.whole = false;
            break;
        }
        ++content.lines;
        std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            continue;
        std::int64_t first = ParseNumber(line);
        std::int64_t second = ParseNumber(line.substr(blank + 1));
        if (line.find('S') != std::string_view::npos && line.find('C') != std::string_view::npos) {
            content.sizeLimit = first;
            content.countLimit = second;
        } else {
            content.size = SaturatingAdd(content.size, first);
            content.count = SaturatingAdd(content.count, second);
        }
    }
    return content;
}

std::string HeaderLine(std::int64_t sizeLimit, std::int64_t countLimit) {
    return std::to_string(sizeLimit) + "S " + std::to_string(countLimit) + "C\r\n";
}

std::string TotalLine(std::int64_t size, std::int64_t count) {
    return std::to_string(size) + " " + std::to_string(count) + "\r\n";
}

std::string SubtractLine(std::int64_t size, std::int64_t count) {
    return "-" + std::to_string(size) + " -" + std::to_string(count) + "\r\n";
}

std::int64_t NotBelowZero(std::int64_t value) {
    return value < 0 ? 0 : value;
}

// The folder a usage file counts: its own folder, or the path without the ".dat" when the file
// lies beside the folder. Empty when the path has no such part.
fs::path CountedFolder(const fs::path& path, bool beside) {
    const std::string& text = path.native();
    std::size_t cut = beside ? text.rfind('.') : text.rfind('/');
    if (cut == std::string::npos)
        return {};
    return fs::path(text.substr(0, cut));
}

bool IsHidden(const fs::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    return !name.empty() && name[0] == '.';
}

// The size a message file name carries after its last ",", as "S=<size>".
bool SizeFromName(const fs::path& path, std::uint64_t& size) {
    const std::string& text = path.native();
    std::size_t comma = text.rfind(',');
    if (comma == std::string::npos || text.size() - comma < 4 || text.compare(comma + 1, 2, "S=") != 0)
        return false;
    std::int64_t value = ParseNumber(std::string_view(text).substr(comma + 3));
    size = static_cast<std::uint64_t>(value);
    return true;
}

template <typename SizeOf>
void WalkFolder(const fs::path& folder, bool skipTopLevelFiles, bool countFolders, SizeOf sizeOf,
                std::uint64_t& size, std::int64_t& count) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        if (IsHidden(entry))
            continue;
        std::error_code typeError;
        // Symbolic links to folders are not followed: a link loop must not hang the count.
        if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
            if (countFolders)
                ++count;
            WalkFolder(entry.path(), false, countFolders, sizeOf, size, count);
        } else if (!skipTopLevelFiles) {
            std::uint64_t fileSize = 0;
            if (sizeOf(entry, fileSize))
                size += fileSize;
            ++count;
        }
    }
}

bool DiskSize(const fs::directory_entry& entry, std::uint64_t& size) {
    std::error_code ec;
    std::uintmax_t value = entry.file_size(ec);
    if (ec)
        return false;
    size = value;
    return true;
}

// The totals of a folder, clamped to the file's numbers, with the items reserved for it that are
// not in it yet. Called under the file's lock.
void CountFolder(const fs::path& folder, UsageFolderKind kind, const FileKey& key, std::int64_t& outSize,
                 std::int64_t& outCount) {
    if (kind == UsageFolderKind::NetStore) {
        ComputeFolderUsage(folder, &outSize, &outCount);
    } else {
        std::uint64_t size = 0;
        ComputeMailboxUsage(folder, &size, &outCount, kind == UsageFolderKind::Mailbox);
        outSize = size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size);
    }
    UsageChange pending = PendingFor(key);
    outSize = SaturatingAdd(outSize, pending.size);
    outCount = SaturatingAdd(outCount, pending.count);
}

// The file under its lock; created tells that this call made it and no one
// has written to it yet. A file another writer made and locked first is no
// new file: its lines must not be overwritten by a header.
std::unique_ptr<CUsageFile> OpenOrCreate(const fs::path& path, bool& created, int flags = O_RDWR) {
    for (;;) {
        auto file = std::make_unique<CUsageFile>(path, flags);
        if (file->IsOpen()) {
            created = false;
            return file;
        }
        if (file->Error() != ENOENT)
            return nullptr;
        file = std::make_unique<CUsageFile>(path, O_RDWR | O_CREAT | O_EXCL);
        if (file->IsOpen()) {
            created = file->Size() == 0;
            return file;
        }
        if (file->Error() != EEXIST)
            return nullptr;
    }
}

// Appends to the open, locked file what is owed to it; owed again when it still cannot.
void SettleOwed(CUsageFile& file) {
    const FileKey key = file.Key();
    std::optional<OwedGiveBack> owed = TakeOwed(key);
    if (owed && !file.Append(SubtractLine(owed->change.size, owed->change.count)))
        Owe(key, owed->path, owed->change.size, owed->change.count);
}

// Takes a reserved addition back from the file it was appended to (file, opened by path and
// locked). A file that is gone or was made anew never held its line.
void GiveBack(CUsageFile& file, const FileKey& key, const fs::path& path, std::int64_t size,
              std::int64_t count) {
    if (file.IsOpen() ? file.Key() != key : file.Error() == ENOENT)
        return;
    Owe(key, path, size, count);
    if (file.IsOpen())
        SettleOwed(file);
}

bool AppendLine(const fs::path& path, const std::string& line) {
    CUsageFile file(path, O_RDWR | O_CREAT);
    if (!file.IsOpen())
        return false;
    SettleOwed(file);
    return file.Append(line);
}

// CheckUsageQuota; with reservation, an item that fits is recorded under the same lock.
int JudgeUsage(const fs::path& path, std::int64_t addSize, std::int64_t addCount, std::int64_t* outSize,
               std::int64_t* outCount, const std::int64_t* newSizeLimit, const std::int64_t* newCountLimit,
               bool usageFileBesideFolder, const std::function<bool(CUsageFile&)>& reserve, int& error) {
    // -1 with the cause: the caller's reply names a full disk as such.
    auto failed = [&] {
        error = errno;
        return -1;
    };
    const bool newLimits = newSizeLimit != nullptr && newCountLimit != nullptr;
    bool created = false;
    std::unique_ptr<CUsageFile> opened = OpenOrCreate(path, created);
    if (!opened)
        return failed();
    CUsageFile& file = *opened;
    if (created) {
        std::string header = newLimits ? HeaderLine(*newSizeLimit, *newCountLimit) : HeaderLine(0, 0);
        if (!file.Replace(header) || (reserve && !reserve(file)))
            return failed();
        if (outSize)
            *outSize = NotBelowZero(addSize);
        if (outCount)
            *outCount = NotBelowZero(addCount);
        return 0;
    }

    SettleOwed(file);
    std::string text;
    if (!file.ReadAll(text))
        return failed();
    UsageContent usage = ParseUsage(text);

    // A file that cannot be read whole is counted again, never taken for
    // what little could be read: its lost lines may be most of the mailbox.
    bool rebuild = !usage.whole || usage.size < 0 || usage.count < 0 || NeedsRecount(file.Key()) ||
                   (usage.sizeLimit != 0 && SaturatingAdd(addSize, usage.size) >= usage.sizeLimit) ||
                   (usage.countLimit != 0 && SaturatingAdd(addCount, usage.count) >= usage.countLimit);
    bool rewrite = rebuild || usage.lines >= FoldLineCount ||
                   (newLimits && (*newSizeLimit != usage.sizeLimit || *newCountLimit != usage.countLimit));
    if (rebuild) {
        fs::path folder = CountedFolder(path, usageFileBesideFolder);
        if (!folder.empty())
            CountFolder(folder,
                        usageFileBesideFolder ? UsageFolderKind::PublicMailbox : UsageFolderKind::Mailbox,
                        file.Key(), usage.size, usage.count);
    }
    if (newLimits) {
        usage.sizeLimit = *newSizeLimit;
        usage.countLimit = *newCountLimit;
    }
    if (rewrite &&
        !file.Replace(HeaderLine(usage.sizeLimit, usage.countLimit) + TotalLine(usage.size, usage.count)))
        return failed();
    if (rebuild) {
        ForgetOwed(file.Key());
        MarkRecounted(file.Key());
    }

    std::int64_t size = NotBelowZero(SaturatingAdd(addSize, usage.size));
    std::int64_t count = NotBelowZero(SaturatingAdd(addCount, usage.count));
    if (outSize)
        *outSize = size;
    if (outCount)
        *outCount = count;
    if (usage.sizeLimit != 0 && size > usage.sizeLimit)
        return 1;
    if (usage.countLimit != 0 && count > usage.countLimit)
        return 2;
    return reserve && !reserve(file) ? failed() : 0;
}

} // namespace

int CheckUsageQuota(const fs::path& path, std::int64_t addSize, std::int64_t addCount, std::int64_t* outSize,
                    std::int64_t* outCount, const std::int64_t* newSizeLimit,
                    const std::int64_t* newCountLimit, bool usageFileBesideFolder) {
    int error = 0;
    int verdict = JudgeUsage(path, addSize, addCount, outSize, outCount, newSizeLimit, newCountLimit,
                             usageFileBesideFolder, {}, error);
    if (verdict == -1)
        errno = error;
    return verdict;
}

CUsageReservation::CUsageReservation(CUsageReservation&& other) noexcept {
    *this = std::move(other);
}

CUsageReservation& CUsageReservation::operator=(CUsageReservation&& other) noexcept {
    if (this != &other) {
        Release();
        m_path = std::move(other.m_path);
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_size = other.m_size;
        m_count = other.m_count;
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

void CUsageReservation::Release() {
    if (!std::exchange(m_held, false))
        return;
    const FileKey key{m_device, m_inode};
    CUsageFile file(m_path, O_RDWR);
    GiveBack(file, key, m_path, m_size, m_count);
    ChangePending(key, -m_size, -m_count);
}

int ReserveUsage(const fs::path& path, std::int64_t addSize, std::int64_t addCount, std::int64_t* outSize,
                 std::int64_t* outCount, const std::int64_t* newSizeLimit, const std::int64_t* newCountLimit,
                 bool usageFileBesideFolder, CUsageReservation& reservation) {
    reservation.Release();
    int error = 0;
    int verdict = JudgeUsage(
        path, addSize, addCount, outSize, outCount, newSizeLimit, newCountLimit, usageFileBesideFolder,
        [&](CUsageFile& file) {
            const FileKey key = file.Key();
            if (!file.Append(TotalLine(addSize, addCount)))
                return false;
            ChangePending(key, addSize, addCount);
            reservation.m_path = path;
            reservation.m_device = key.device;
            reservation.m_inode = key.inode;
            reservation.m_size = addSize;
            reservation.m_count = addCount;
            reservation.m_held = true;
            return true;
        },
        error);
    if (verdict == -1)
        errno = error;
    return verdict;
}

bool KeepUsage(std::vector<CUsageReservation>& reservations, const std::function<bool()>& place) {
    // Every file's lock, each once and in one order, so that two keepers never wait for each other.
    std::map<FileKey, std::unique_ptr<CUsageFile>> files;
    for (const CUsageReservation& reservation : reservations) {
        const FileKey key{reservation.m_device, reservation.m_inode};
        if (!reservation.m_held || files.count(key))
            continue;
        auto file = std::make_unique<CUsageFile>(reservation.m_path, O_RDWR, 0644, false);
        if (file->IsOpen() && file->Key() == key)
            files.emplace(key, std::move(file));
    }
    for (auto& [key, file] : files) {
        file->Lock();
        SettleOwed(*file);
    }
    bool placed = place();
    for (CUsageReservation& reservation : reservations) {
        if (!std::exchange(reservation.m_held, false))
            continue;
        const FileKey key{reservation.m_device, reservation.m_inode};
        if (auto file = files.find(key); !placed && file != files.end())
            GiveBack(*file->second, key, reservation.m_path, reservation.m_size, reservation.m_count);
        ChangePending(key, -reservation.m_size, -reservation.m_count);
    }
    return placed;
}

void SettleUsageGiveBacks() {
    std::vector<std::pair<FileKey, fs::path>> owed;
    {
        std::lock_guard guard(PendingLock);
        for (const auto& [key, giveBack] : Owed)
            owed.emplace_back(key, giveBack.path);
    }
    for (const auto& [key, path] : owed) {
        CUsageFile file(path, O_RDWR);
        if (file.IsOpen() ? file.Key() != key : file.Error() == ENOENT)
            ForgetOwed(key);
        else if (file.IsOpen())
            SettleOwed(file);
    }
}

bool UsageReservationsPending() {
    SettleUsageGiveBacks();
    std::lock_guard guard(PendingLock);
    return !Pending.empty() || !Owed.empty();
}

CUsageLock::CUsageLock(const fs::path& path)
    : m_path(path), m_file(std::make_unique<CUsageFile>(path, O_RDWR)) {
    if (m_file->IsOpen())
        SettleOwed(*m_file);
}

CUsageLock::~CUsageLock() = default;

bool CUsageLock::Add(std::int64_t size, std::int64_t count) {
    return m_file->IsOpen() ? m_file->Append(TotalLine(size, count))
                            : AppendLine(m_path, TotalLine(size, count));
}

bool CUsageLock::Subtract(std::int64_t size, std::int64_t count) {
    return m_file->IsOpen() ? m_file->Append(SubtractLine(size, count))
                            : AppendLine(m_path, SubtractLine(size, count));
}

bool UpdateFolderUsage(const fs::path& path, const fs::path& folder, std::int64_t sizeLimit,
                       std::int64_t countLimit,
                       const std::function<UsageChange(std::int64_t size, std::int64_t count)>& work) {
    CUsageFile file(path, O_RDWR | O_CREAT);
    std::string text;
    if (!file.IsOpen() || !file.ReadAll(text))
        return false;
    UsageContent usage = ParseUsage(text);
    if (!usage.whole) {
        usage.sizeLimit = sizeLimit;
        usage.countLimit = countLimit;
    }
    bool rebuild = !usage.whole || usage.size < 0 || usage.count < 0 || NeedsRecount(file.Key()) ||
                   (sizeLimit != 0 && usage.size >= sizeLimit) ||
                   (countLimit != 0 && usage.count >= countLimit);
    if (rebuild)
        CountFolder(folder, UsageFolderKind::NetStore, file.Key(), usage.size, usage.count);
    if ((rebuild || usage.lines >= FoldLineCount) &&
        !file.Replace(HeaderLine(usage.sizeLimit, usage.countLimit) + TotalLine(usage.size, usage.count)))
        return false;
    if (rebuild)
        MarkRecounted(file.Key());
    UsageChange change = work(usage.size, usage.count);
    if (change.size == 0 && change.count == 0)
        return true;
    // Negative numbers read back as they are written.
    return file.Append(TotalLine(change.size, change.count));
}

bool RecountUsageFile(const fs::path& path, const fs::path& folder, UsageFolderKind kind,
                      const UsageChange* limits, UsageChange* counted) {
    CUsageFile file(path, O_RDWR | O_CREAT);
    std::string text;
    if (!file.IsOpen() || !file.ReadAll(text))
        return false;
    UsageContent usage = ParseUsage(text);
    if (limits) {
        usage.sizeLimit = limits->size;
        usage.countLimit = limits->count;
    }
    CountFolder(folder, kind, file.Key(), usage.size, usage.count);
    if (counted)
        *counted = {usage.size, usage.count};
    if (!file.Replace(HeaderLine(usage.sizeLimit, usage.countLimit) + TotalLine(usage.size, usage.count)))
        return false;
    ForgetOwed(file.Key());
    MarkRecounted(file.Key());
    return true;
}

void SetUsageRecountOwed(bool owed) {
    std::lock_guard guard(PendingLock);
    RecountOwed = owed;
    Recounted.clear();
}

bool AddUsage(const fs::path& path, std::int64_t size, std::int64_t count) {
    return AppendLine(path, TotalLine(size, count));
}

bool SubtractUsage(const fs::path& path, std::int64_t size, std::int64_t count) {
    return AppendLine(path, SubtractLine(size, count));
}

bool ReadOrCreateUsageFile(const fs::path& path, std::int64_t sizeLimit, std::int64_t countLimit,
                           std::int64_t* outSize, std::int64_t* outCount) {
    bool created = false;
    std::unique_ptr<CUsageFile> file = OpenOrCreate(path, created, O_RDONLY);
    if (!file)
        return false;
    if (created) {
        if (!file->Replace(HeaderLine(sizeLimit, countLimit)))
            return false;
        if (outSize)
            *outSize = 0;
        if (outCount)
            *outCount = 0;
        return true;
    }
    std::string text;
    if (!file->ReadAll(text))
        return false;
    UsageContent usage = ParseUsage(text);
    if (outSize)
        *outSize = usage.size;
    if (outCount)
        *outCount = usage.count;
    return true;
}

bool WriteUsageFile(const fs::path& path, std::int64_t sizeLimit, std::int64_t countLimit, std::int64_t size,
                    std::int64_t count) {
    CUsageFile file(path, O_RDWR | O_CREAT);
    return file.IsOpen() && file.Replace(HeaderLine(sizeLimit, countLimit) + TotalLine(size, count));
}

bool ComputeMailboxUsage(const fs::path& folder, std::uint64_t* outSize, std::int64_t* outCount,
                         bool skipTopLevelFiles) {
    std::uint64_t size = 0;
    std::int64_t count = 0;
    WalkFolder(
        folder, skipTopLevelFiles, false,
        [](const fs::directory_entry& entry, std::uint64_t& fileSize) {
            return SizeFromName(entry.path(), fileSize) || DiskSize(entry, fileSize);
        },
        size, count);
    if (outSize)
        *outSize = size;
    if (outCount)
        *outCount = count;
    return true;
}

bool ComputeFolderUsage(const fs::path& folder, std::int64_t* outSize, std::int64_t* outCount) {
    std::uint64_t size = 0;
    std::int64_t count = 0;
    WalkFolder(folder, false, true, DiskSize, size, count);
    if (outSize)
        *outSize = static_cast<std::int64_t>(size);
    if (outCount)
        *outCount = count;
    return true;
}
