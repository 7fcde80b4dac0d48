// Network store usage of one account while its uploads run: the usage file's
// totals plus what the account's running uploads have reserved, judged against
// the account's limits under the usage file's lock, so that sessions uploading
// at once cannot pass a limit together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/accounts/quota.h"

class CFtpUsage {
  public:
    CFtpUsage() = default;
    ~CFtpUsage() { Release(); }
    CFtpUsage(const CFtpUsage&) = delete;
    CFtpUsage& operator=(const CFtpUsage&) = delete;

    // usageFile empty: nothing is counted and no limit can be judged.
    void Reset(const std::filesystem::path& usageFile, const std::filesystem::path& homeFolder,
               std::int64_t sizeLimit, std::int64_t countLimit);
    bool HasLimits() const { return m_sizeLimit != 0 || m_countLimit != 0; }
    // A limit applies but nothing could be counted.
    bool Unusable() const { return m_file.empty() && HasLimits(); }

    // Reserves a place for one more file: false when the count limit is reached.
    bool ReserveFile();
    // Reserves room for the running upload to add growth bytes to the store
    // (what it holds beyond the file it replaces): false when that passes the
    // size limit.
    bool ReserveGrowth(std::int64_t growth);
    // Makes one change of the store under the usage file's lock, so that
    // what other sessions do meanwhile counts: measure tells what the change
    // would add ({0, 0} for a rename, negative for a removal; nullopt: it
    // cannot be made), a growth that passes a limit (other sessions'
    // reservations included) is refused, else apply makes the change on disk
    // and it is recorded. Gives back this session's reservation.
    enum class CommitResult { Done, OverSize, OverCount, Failed };
    CommitResult Commit(const std::function<std::optional<UsageChange>()>& measure,
                        const std::function<bool()>& apply);
    // Gives back what this session has reserved.
    void Release();

    std::int64_t SizeLimit() const { return m_sizeLimit; }
    std::int64_t CountLimit() const { return m_countLimit; }
    // Totals last read, reservations of every session included.
    std::int64_t UsedSize() const { return m_usedSize; }
    std::int64_t UsedCount() const { return m_usedCount; }

  private:
    // Runs judge under the usage file's lock with the totals including every
    // reservation but this session's.
    bool Locked(const std::function<UsageChange(std::int64_t size, std::int64_t count)>& judge);

    std::filesystem::path m_file;
    std::filesystem::path m_folder;
    std::int64_t m_sizeLimit = 0;
    std::int64_t m_countLimit = 0;
    std::int64_t m_reservedSize = 0;
    std::int64_t m_reservedCount = 0;
    std::int64_t m_usedSize = 0;
    std::int64_t m_usedCount = 0;
};

// Removes upload temporaries no running upload holds (left by a crash)
// anywhere under the network store folder.
void RemoveUploadLeftovers(const std::filesystem::path& netStore);

// The prefix of an upload's temporary file beside its target.
inline constexpr const char* UploadTemporaryPrefix = ".ftp-upload-";
