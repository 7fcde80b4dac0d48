// The quota APPEND and COPY are judged by: the limits that hold now, as for
// a delivery, whatever the usage file's header last recorded.
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/accounts/quota.h"
#include "common/accounts/userauthconfig.h"
#include "server/imap/imapsession.h"

namespace {

// An own folder counts against the account's limits, read afresh so that a
// change by the administrator holds at once. The header of a new account's
// usage file has none yet ("0S 0C") until its first delivery. A public
// folder's header is written by the public mailbox's settings themselves.
std::optional<UsageChange> AccountLimits(const ImapFolder& folder, const std::string& address) {
    if (folder.isPublic)
        return std::nullopt;
    CUserAuthConfig users;
    UserRecord user;
    if (!users.GetUserByAddress(address, user))
        return std::nullopt;
    return UsageChange{user.mailquota, user.mailtotallimit};
}

} // namespace

int CImapSession::CheckFolderQuota(const ImapFolder& folder, std::int64_t size, std::int64_t count) {
    std::optional<UsageChange> limits = AccountLimits(folder, m_accountAddress);
    int verdict =
        CheckUsageQuota(folder.usagePath, size, count, nullptr, nullptr, limits ? &limits->size : nullptr,
                        limits ? &limits->count : nullptr, folder.isPublic);
    m_quotaError = verdict == -1 ? errno : 0;
    return verdict;
}

int CImapSession::ReserveFolderQuota(const ImapFolder& folder, std::int64_t size, std::int64_t count,
                                     CUsageReservation& reservation) {
    std::optional<UsageChange> limits = AccountLimits(folder, m_accountAddress);
    int verdict =
        ReserveUsage(folder.usagePath, size, count, nullptr, nullptr, limits ? &limits->size : nullptr,
                     limits ? &limits->count : nullptr, folder.isPublic, reservation);
    m_quotaError = verdict == -1 ? errno : 0;
    return verdict;
}

std::string CImapSession::QuotaRefusal(int verdict, const std::string& text) {
    // A size or count limit passed is the user's to act on; a usage file
    // that cannot be read is not, and a full disk is no quota at all.
    if (verdict == -1)
        return WriteRefusal("the usage file cannot be read or written", m_quotaError, text);
    return (verdict == 1 || verdict == 2 ? " NO [OVERQUOTA] " : " NO ") + text + "\r\n";
}

std::string CImapSession::WriteRefusal(const std::string& what, int error, const std::string& text) {
    const bool full = error == ENOSPC || error == EDQUOT;
    LogString(m_userName + " " + what + " (" + (error != 0 ? std::strerror(error) : "cause unknown") + ")");
    return full ? " NO [UNAVAILABLE] " + std::string(std::strerror(error)) + "\r\n" : " NO " + text + "\r\n";
}
