#include "server/queue/store/queuefiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>

#include "common/configfile.h"
#include "common/filestem.h"
#include "common/folders.h"
#include "common/xmldoc.h"
#include "platform/atomicwrite.h"
#include "platform/fileio.h"
#include "server/foundation/logging.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/groupcommit.h"
#include "server/queue/store/queuestatus.h"

namespace fs = std::filesystem;

namespace {
// Work files of this process are in use; only those of an earlier run are
// left-overs. Compared to the nanosecond: a restart after a crash often falls
// into the second of the crashed run's last files.
const timespec ProcessStart = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

// True when path exists and was last changed before this process started.
bool FromEarlierRun(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return st.st_mtim.tv_sec < ProcessStart.tv_sec ||
           (st.st_mtim.tv_sec == ProcessStart.tv_sec && st.st_mtim.tv_nsec < ProcessStart.tv_nsec);
}
const char* const QueueSubfolders[] = {"status", "header", "msg", "bounce", "todo", "temp", "vexo"};

unsigned long ThreadNumber() {
    return static_cast<unsigned long>(::gettid());
}

bool Exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsTemporaryName(const std::string& name) {
    return name.size() > 5 && name[0] == '.' && name.ends_with(".tmp");
}
} // namespace

bool CreateQueueFolders(const fs::path& root) {
    // A folder made here is synced into its parent: the messages queued in
    // it must not lose it in a crash.
    std::vector<fs::path> changed;
    auto ensure = [&](const fs::path& folder) {
        std::error_code ec;
        if (fs::is_directory(folder, ec))
            return true;
        if (!EnsureDirectory(folder))
            return false;
        changed.push_back(folder.has_parent_path() ? folder.parent_path() : fs::path("."));
        return true;
    };
    if (!ensure(root))
        return false;
    for (const char* sub : QueueSubfolders)
        if (!ensure(root / sub))
            return false;
    return changed.empty() || SyncShared(changed);
}

bool CleanQueueFolder(const fs::path& folder, size_t maxCount, int days) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return true;
    bool ok = true;
    size_t count = 0;
    std::time_t now = std::time(nullptr);
    for (const auto& entry : it) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0)
            continue;
        if (days != 0 && now - st.st_ctime < static_cast<std::time_t>(days) * 86400)
            continue;
        if (S_ISDIR(st.st_mode)) {
            fs::remove_all(entry.path(), ec);
            if (ec)
                ok = false;
        } else if (::unlink(entry.path().c_str()) != 0 && errno != ENOENT) {
            ok = false;
        }
        if (maxCount != 0 && count++ > maxCount)
            break;
    }
    return ok;
}

bool CleanQueueWorkFolders(const fs::path& root, size_t maxCount, int days) {
    CleanQueueFolder(root / "bounce", maxCount, days);
    CleanQueueFolder(root / "todo", maxCount, days);
    CleanQueueFolder(root / "temp", maxCount, days);
    return true;
}

namespace {
// Renames into place what a message's record says was delivered and not yet
// published; false when the record cannot be read. complete tells whether
// every file is in place now; when not (the disk is full), every file the
// record names, in place or not, is added to pending (when given): the
// record still needs them all.
bool CompleteRecordedCommits(const fs::path& status, std::vector<QueueRecipient>& recipients, bool& complete,
                             std::set<fs::path>* pending = nullptr) {
    complete = true;
    CQueueStatusFile file(status);
    if (!file.Load() || !file.ReadRecipients(recipients))
        return false;
    std::vector<fs::path> named;
    for (const auto& r : recipients) {
        std::vector<fs::path> commits(r.commits.begin(), r.commits.end());
        std::vector<fs::path> replacements(r.replacements.begin(), r.replacements.end());
        if (!commits.empty() && !CompleteCommit(commits))
            complete = false;
        if (!replacements.empty() && !CompleteReplacements(replacements))
            complete = false;
        named.insert(named.end(), commits.begin(), commits.end());
        named.insert(named.end(), replacements.begin(), replacements.end());
    }
    if (!complete && pending)
        for (const auto& final : named) {
            pending->insert(final);
            pending->insert(TemporaryNameFor(final));
        }
    return true;
}
} // namespace

size_t RecoverQueueStatusFlags(const fs::path& root, std::set<fs::path>* pending,
                               const QueueRecoveryOptions& options) {
    std::set<fs::path> kept;
    if (!pending)
        pending = &kept;
    // Every message, not just the first few hundred: a message left at flag 2
    // would wait for a day before a pass took it again.
    size_t changed = 0;
    std::error_code ec;
    auto stopped = [&] { return options.stopped && options.stopped(); };
    for (const auto& entry : fs::directory_iterator(root / "status", ec)) {
        if (stopped())
            return changed;
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || platform::IsSaveTemporaryName(name))
            continue;
        fs::path header = root / "header" / name, msg = root / "msg" / name;
        if (!TryClaimQueueMessage(entry.path()))
            continue;
        struct Release {
            const fs::path& path;
            ~Release() { ReleaseQueueMessage(path); }
        } release{entry.path()};
        // A message whose intake was cut off during its sync (its sender was
        // never told it was taken): its status file was never written whole,
        // or its files do not match its intake check (kept until the first
        // rewrite). Only what could be read whole is judged: a read error is
        // no cut-off.
        std::string text = ReadFileText(entry.path());
        if (options.afterUncleanStop && FromEarlierRun(entry.path())) {
            std::error_code sizeError;
            bool readWhole = fs::file_size(entry.path(), sizeError) == text.size() && !sizeError;
            std::string check = ReadIntakeCheck(text);
            std::string found = check.empty() ? std::string() : IntakeCheck(header, msg);
            if ((readWhole && IsCutOffStatusText(text)) || (!found.empty() && found != check)) {
                for (const auto& file : {entry.path(), header, msg})
                    fs::remove(file, ec);
                WriteLog(QueueLog, "message[%s] was cut off while it was queued, removed", name.c_str());
                continue;
            }
        }
        // Without its header and msg it is no message: the left-over of an
        // interrupted removal, which the queue scan takes away.
        if (!Exists(header) || !Exists(msg))
            continue;
        // A delivery recorded but not yet renamed into place: finish it now,
        // before the clean-up below takes its queued copies for half-written files.
        // One the disk has no room for stays recorded, and so does its message.
        std::vector<QueueRecipient> recipients;
        bool complete = false;
        bool recorded = CompleteRecordedCommits(entry.path(), recipients, complete, pending);
        if (text.empty())
            continue;
        CXmlDoc doc;
        if (!doc.SetDoc(text) || !doc.IsWellFormed())
            continue;
        doc.ResetPos();
        if (!doc.FindElem("database") || !doc.IntoElem() || !doc.FindElem("status") ||
            !doc.FindChildElem("flag"))
            continue;
        const std::string flag = doc.GetChildData();
        // A pass that was stopped after its last recipient was done: nothing
        // is left to deliver or report, so the message goes now instead of
        // waiting for its retry time. The status file goes first: it is the record.
        bool finished = recorded && complete && !recipients.empty() &&
                        std::all_of(recipients.begin(), recipients.end(),
                                    [](const QueueRecipient& r) { return r.result == RecipientState::Done; });
        if (finished && (flag == "1" || flag == "2")) {
            if (::unlink(entry.path().c_str()) == 0 && SyncShared(entry.path().parent_path())) {
                ::unlink(header.c_str());
                ::unlink(msg.c_str());
                WriteLog(QueueLog, "message[%s] was delivered before the restart, removed", name.c_str());
            }
            continue;
        }
        if (flag != "2")
            continue;
        doc.SetChildData("1");
        if (WriteFileText(entry.path(), doc.GetDoc(), false))
            ++changed;
    }
    // Files of a writer that never reached its commit point (the status
    // file): temporaries of every kind, and header or msg files whose status
    // file is missing. Only those of an earlier run: SMTP sessions may
    // already be writing theirs. Not what a record still names: a queued
    // copy (a notice) whose status file could not be put in place yet.
    for (const char* sub : {"status", "header", "msg"}) {
        for (const auto& entry : fs::directory_iterator(root / sub, ec)) {
            std::string name = entry.path().filename().string();
            bool leftOver = IsTemporaryName(name) || platform::IsSaveTemporaryName(name) ||
                            (sub != std::string_view("status") && !name.starts_with(".") &&
                             !Exists(root / "status" / name));
            bool waiting =
                pending->count(entry.path()) || pending->count(TemporaryNameFor(root / "status" / name));
            if (leftOver && FromEarlierRun(entry.path()) && !waiting)
                fs::remove(entry.path(), ec);
        }
    }
    return changed;
}

// The number counts instead of being drawn: ids made in one second never meet.
std::string MakeQueueStem(uint64_t size) {
    return MakeFileStem(std::time(nullptr), 10000) + ",S=" + std::to_string(size);
}

bool MakeMailFileName(fs::path& out, const fs::path& directory, const std::string& subfolder, uint64_t size,
                      const std::string& extra) {
    fs::path folder = subfolder.empty() ? directory : directory / subfolder;
    for (int attempt = 0; attempt < 30; ++attempt) {
        out = folder / (extra.empty() ? MakeQueueStem(size)
                                      : MakeFileStem(std::time(nullptr), 10000) + "." + std::to_string(size) +
                                            "." + extra);
        if (!Exists(out) && !Exists(TemporaryNameFor(out)))
            return true;
    }
    return false;
}

bool MakeQueueFileNames(fs::path& first, fs::path& second, const fs::path& directory,
                        const std::string& firstName, const std::string& secondName, uint64_t size,
                        const std::string& folder) {
    for (int attempt = 0; attempt < 30; ++attempt) {
        if (folder.empty()) {
            std::string stem = MakeQueueStem(size);
            first = directory / firstName / stem;
            second = directory / secondName / stem;
        } else {
            unsigned long now = static_cast<unsigned long>(std::time(nullptr));
            unsigned long number = NextFileNumber(10000);
            auto make = [&](const std::string& word) {
                char name[200];
                std::snprintf(name, sizeof name, "%lu.%s.%lu.%lu,S=%lu", now, word.c_str(), number,
                              ThreadNumber(), static_cast<unsigned long>(size));
                return directory / folder / name;
            };
            first = make(firstName);
            second = make(secondName);
        }
        if (!Exists(first) && !Exists(second))
            return true;
    }
    return false;
}

bool WriteNewFile(const fs::path& path, const std::string& text, const fs::path& appendFile, bool* exists,
                  int* keep) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (exists)
        *exists = fd < 0 && errno == EEXIST;
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, text);
    if (ok && !appendFile.empty())
        ok = WriteFileContent(fd, appendFile);
    if (ok && keep) {
        *keep = fd;
        return true;
    }
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

bool RenameNew(const fs::path& temp, const fs::path& final) {
    return ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0;
}

namespace {
std::mutex FaultLock;
std::function<bool(const fs::path&)> PublishFault;
} // namespace

void SetPublishFault(std::function<bool(const fs::path& final)> fault) {
    std::lock_guard guard(FaultLock);
    PublishFault = std::move(fault);
}

bool RenameIntoPlace(const fs::path& temp, const fs::path& final, bool replace) {
    {
        std::lock_guard guard(FaultLock);
        if (PublishFault && PublishFault(final)) {
            errno = ENOSPC;
            return false;
        }
    }
    return replace ? std::rename(temp.c_str(), final.c_str()) == 0 : RenameNew(temp, final);
}

bool PublishFiles(const std::vector<fs::path>& finals, bool dataSynced,
                  const std::function<bool(const std::function<bool()>& renames)>& aroundRenames) {
    std::vector<fs::path> temporaries;
    std::vector<fs::path> folders;
    for (const auto& final : finals) {
        temporaries.push_back(TemporaryNameFor(final));
        folders.push_back(final.parent_path());
    }
    // The data must be on disk before the names that make it count.
    if (finals.empty() || (!dataSynced && !SyncFilesShared(temporaries)))
        return finals.empty();
    auto renames = [&] {
        bool ok = true;
        for (const auto& final : finals)
            if (!RenameIntoPlace(TemporaryNameFor(final), final, false)) {
                ok = false;
                // A name taken for good stops nothing; no room stops the rest.
                if (errno != EEXIST)
                    break;
            }
        return ok;
    };
    bool ok = aroundRenames ? aroundRenames(renames) : renames();
    return SyncShared(folders) && ok;
}

namespace {
std::mutex ClaimLock;
std::set<std::string> Claims;
} // namespace

bool TryClaimQueueMessage(const fs::path& status) {
    std::lock_guard guard(ClaimLock);
    return Claims.insert(status.string()).second;
}

void ReleaseQueueMessage(const fs::path& status) {
    std::lock_guard guard(ClaimLock);
    Claims.erase(status.string());
}

std::set<fs::path> PrepareQueueAtStartup(const fs::path& root, const QueueRecoveryOptions& options) {
    CreateQueueFolders(root);
    for (const char* sub : {"bounce", "todo", "temp"}) {
        std::error_code ec;
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(root / sub, ec)) {
            if (!FromEarlierRun(entry.path()))
                continue;
            fs::remove_all(entry.path(), ec);
            if (count++ > 1000)
                break;
        }
    }
    std::set<fs::path> pending;
    RecoverQueueStatusFlags(root, &pending, options);
    return pending;
}
