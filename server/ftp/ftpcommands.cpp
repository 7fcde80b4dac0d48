// Login, the mapping of virtual paths onto the home folder, usage accounting
// and the commands that need no data connection. PASS is never logged.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include "common/accounts/authenticate.h"
#include "common/accounts/mailboxfolders.h"
#include "common/accounts/quota.h"
#include "common/accounts/userauthconfig.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "server/ftp/ftpsession.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MaxPassword = 64;
constexpr size_t MaxVirtualPath = 1024;
// How long the end of an upload waits for a sign that the client died.
constexpr int ClientEndWaitMs = 50;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

std::optional<std::string> NormalizeVirtualPath(std::string_view currentFolder, std::string_view argument,
                                                bool allowEmpty) {
    std::string path;
    if (argument.empty()) {
        if (!allowEmpty)
            return std::nullopt;
        path = currentFolder;
    } else if (argument.front() == '/' || argument.front() == '\\') {
        path = argument;
    } else {
        path = std::string(currentFolder) + "/" + std::string(argument);
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    std::vector<std::string> pieces;
    for (const std::string& piece : SplitString(path, "/")) {
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            if (!pieces.empty())
                pieces.pop_back();
            continue;
        }
        pieces.push_back(piece);
    }
    std::string result;
    for (const std::string& piece : pieces)
        result += "/" + piece;
    if (result.empty())
        result = "/";
    return result;
}

std::optional<fs::path> CFtpSession::MapToLocalPath(const std::string& virtualPath) const {
    if (m_homeFolder.empty() || virtualPath.size() > MaxVirtualPath)
        return std::nullopt;
    fs::path local = m_homeFolder;
    for (const std::string& piece : SplitString(virtualPath, "/")) {
        if (piece.empty())
            continue;
        auto joined = SafeJoin(local, piece);
        if (!joined)
            return std::nullopt;
        local = *joined;
        // Links are never followed, whoever put them there.
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(local, ec)))
            return std::nullopt;
    }
    return local;
}

bool CFtpSession::ControlConnectionIntact() {
    // A dying client's connections close together, the data connection
    // maybe first: a moment's wait lets the control connection's end show.
    // Under TLS the missing closure alert of the data connection tells.
    pollfd wait{GetHandle(), POLLIN | POLLRDHUP, 0};
    int ready;
    do {
        ready = ::poll(&wait, 1, IsSecure() ? 0 : ClientEndWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0 || (wait.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
        return false;
    if (!(wait.revents & POLLIN))
        return true;
    char peek[512];
    ssize_t n = ::recv(GetHandle(), peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0 || IsSecure())
        return true;
    // ABOR, perhaps behind the Telnet interrupt bytes clients send with it.
    return ToLower(std::string(peek, static_cast<size_t>(n))).find("abor") == std::string::npos;
}

bool CFtpSession::PathCommand(const char* command, const std::string& arg, std::string& path,
                              std::optional<fs::path>& local, bool allowRoot) {
    if (!RequireLogin())
        return false;
    LogString(std::string("command = ") + command + " " + arg);
    if (arg.empty()) {
        Reply("501", "Invalid parameter.");
        return false;
    }
    path = NormalizeVirtualPath(m_currentFolder, arg, true).value_or("/");
    local = allowRoot || path != "/" ? MapToLocalPath(path) : std::nullopt;
    return true;
}

bool CFtpSession::RequireLogin() {
    if (m_loggedIn)
        return true;
    UnknownCommand("");
    return false;
}

void CFtpSession::UnknownCommand(const std::string& text) {
    SendReply(m_loggedIn ? "501 Syntax error: command unimplemented.\r\n"
                         : "530 Not logged in, login with USER and PASS.\r\n");
    LogString("unrecognized command = " + text);
}

void CFtpSession::CmdUser(const std::string& arg) {
    if (m_loggedIn)
        return UnknownCommand(arg);
    SendReply(TakeUser(arg) ? "331 User name ok, need password.\r\n"
                            : "501 Syntax error: invalid parameters.\r\n");
}

bool CFtpSession::CmdPass(const std::string& arg) {
    if (m_loggedIn) {
        UnknownCommand("PASS");
        return true;
    }
    // Kept whole: Login refuses one over its limit.
    switch (TakePassword(arg)) {
    case PassStep::NeedUser:
        SendReply("503 Login with USER first.\r\n");
        return true;
    case PassStep::Empty:
        SendReply("501 Syntax error: invalid parameters.\r\n");
        return true;
    case PassStep::Taken:
        break;
    }
    return Login();
}

bool CFtpSession::Login() {
    std::string name = ReplaceChar(m_userName, '#', '@');
    UserRecord record;
    // A password over its limit is refused, never cut to a shorter one.
    int result = CheckPasswordAtGate(name, name, [&] {
        return m_password.size() > MaxPassword ? AuthFailed
                                               : AuthenticateAccount(name, m_password, m_peerAddress.c_str(),
                                                                     &record, "ftp", false, false);
    });
    WipePassword();
    if (result != AuthAccepted) {
        SendReply("530 Not logged in, authorization failed.\r\n");
        CountFailedAuth();
        LogString(name + (result == AuthAccountRefused    ? " account disabled"
                          : result == AuthServiceDisabled ? " ftp disabled"
                                                          : " not found or password error"));
        return false;
    }
    LogString("login success: " + name);
    m_loginState = 3;
    m_loggedIn = true;
    MarkLoggedIn();

    // Home folder and usage file from the stored record, never the typed name.
    std::string folderName = MailboxFolderName(record.name, record.domain);
    auto home = SafeJoin(GetNetStoreFolder(), folderName);
    auto mailbox = MailboxFolderPath(record.name, record.domain);
    std::error_code ec;
    if (home)
        fs::create_directories(GetNetStoreFolder(), ec);
    if (!home || !mailbox || (!fs::is_directory(*home, ec) && !CreateMailboxFolders(*home, false)) ||
        fs::is_symlink(fs::symlink_status(*home, ec))) {
        LogString("this user has a defective homedir. Directory: " + (home ? home->string() : folderName));
        SendReply("530 this user has a defective homedir\r\n");
        return false;
    }
    m_homeFolder = *home;
    // The usage file lies in the mailbox folder and counts the home folder;
    // without it no limit could be kept.
    fs::path usageFile = *mailbox / "ftpsize.dat";
    if (!fs::is_directory(*mailbox, ec) && !CreateMailboxFolders(*mailbox, true))
        usageFile.clear();
    m_usage.Reset(usageFile, m_homeFolder, record.netstorequota, record.netstoretotallimit);
    m_currentFolder = "/";
    SendReply("230 User logged in, proceed.\r\n");
    return true;
}

void CFtpSession::CmdCwd(const std::string& arg) {
    std::string path;
    std::optional<fs::path> local;
    if (!PathCommand("CWD", arg, path, local, true))
        return;
    std::error_code ec;
    if (!local || !fs::is_directory(fs::symlink_status(*local, ec)))
        return Reply("550", "CWD command failed.");
    m_currentFolder = path;
    Reply("250", "CWD command successful. " + Quoted(path) + " is current directory.");
}

void CFtpSession::CmdPwd() {
    if (!RequireLogin())
        return;
    LogText("command = PWD");
    Reply("257", Quoted(m_currentFolder) + " is current directory.");
}

void CFtpSession::CmdMkd(const std::string& arg) {
    std::string path;
    std::optional<fs::path> local;
    if (!PathCommand("MKD", arg, path, local, false))
        return;
    std::error_code ec;
    if (!local || fs::exists(fs::symlink_status(*local, ec)))
        return Reply("450", "Internal error creating the directory.");
    // A folder takes a place of the count limit like a file.
    int error = 0;
    auto result = m_usage.Commit(
        [] {
            return std::optional<UsageChange>(UsageChange{0, 1});
        },
        [&] {
            bool made = ::mkdir(local->c_str(), 0755) == 0;
            error = made ? 0 : errno;
            return made;
        });
    if (result == CFtpUsage::CommitResult::OverCount)
        return RefuseOverQuota("", false);
    if (result != CFtpUsage::CommitResult::Done)
        return error == EEXIST ? Reply("550", "Directory already exists.")
                               : Reply("450", "Internal error creating the directory.");
    SendReply("257 " + Quoted(path) + " Directory creating successfully.\r\n");
    LogString(Quoted(path) + " Directory creating successfully");
}

void CFtpSession::CmdRmd(const std::string& arg) {
    std::string path;
    std::optional<fs::path> local;
    if (!PathCommand("RMD", arg, path, local, false))
        return;
    std::error_code ec;
    if (!local || !fs::is_directory(fs::symlink_status(*local, ec)))
        return Reply("450", "Internal error deleting the directory.");
    int error = 0;
    auto result = m_usage.Commit(
        [] {
            return std::optional<UsageChange>(UsageChange{0, -1});
        },
        [&] {
            bool removed = ::rmdir(local->c_str()) == 0;
            error = removed ? 0 : errno;
            return removed;
        });
    if (result != CFtpUsage::CommitResult::Done)
        return error == ENOTEMPTY || error == EEXIST ? Reply("550", "Directory not empty.")
                                                     : Reply("450", "Internal error deleting the directory.");
    Reply("250", "Directory deleting successfully.");
}

void CFtpSession::CmdDele(const std::string& arg) {
    std::string path;
    std::optional<fs::path> local;
    if (!PathCommand("DELE", arg, path, local, true))
        return;
    // Measured and removed under the usage file's lock, so that the size
    // counted off is the size of the file removed, whoever replaced it last.
    bool found = local.has_value();
    auto result = CFtpUsage::CommitResult::Failed;
    if (found)
        result = m_usage.Commit(
            [&]() -> std::optional<UsageChange> {
                struct stat st {};
                found = ::lstat(local->c_str(), &st) == 0 && S_ISREG(st.st_mode);
                if (!found)
                    return std::nullopt;
                return UsageChange{-static_cast<std::int64_t>(st.st_size), -1};
            },
            [&] { return ::unlink(local->c_str()) == 0; });
    // Nothing to delete (no such file, a folder, a path outside the user's) is final, not transient.
    if (!found)
        return Reply("550", "File not found.");
    if (result != CFtpUsage::CommitResult::Done)
        return Reply("450", "Delete directory failed.");
    Reply("250", "File " + Quoted(path) + " was deleted successfully.");
}

void CFtpSession::CmdRnfr(const std::string& arg) {
    std::string path;
    std::optional<fs::path> local;
    if (!PathCommand("RNFR", arg, path, local, false))
        return;
    m_renamePending = false;
    m_renameSource.clear();
    std::error_code ec;
    fs::file_status status = local ? fs::symlink_status(*local, ec) : fs::file_status();
    if (!local || (!fs::is_directory(status) && !fs::is_regular_file(status)))
        return Reply("550", "File not found.");
    m_renamePending = true;
    m_renameSource = *local;
    if (fs::is_directory(status))
        Reply("350", "Directory exists, ready for destination name.");
    else
        Reply("350", "File exists, ready for destination name.");
}

void CFtpSession::CmdRnto(const std::string& arg) {
    std::string path;
    std::optional<fs::path> local;
    if (!PathCommand("RNTO", arg, path, local, false))
        return;
    if (!m_renamePending)
        return Reply("503", "Bad sequence of commands.");
    m_renamePending = false;
    fs::path source = std::move(m_renameSource);
    m_renameSource.clear();
    if (!local)
        return Reply("550", "Directory/File invalid.");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*local, ec)))
        return Reply("550", "Directory/File already exists.");
    // RENAME_NOREPLACE: a name made meanwhile is not overwritten. Under the
    // usage file's lock, so that an upload finishing meanwhile sees the name
    // either before or after the move.
    auto moved = m_usage.Commit([] { return std::optional<UsageChange>(UsageChange{}); },
                                [&] {
                                    return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, local->c_str(),
                                                       RENAME_NOREPLACE) == 0;
                                });
    if (moved != CFtpUsage::CommitResult::Done)
        return Reply("450", "Rename directory/file failed.");
    Reply("250", "Directory/File " + Quoted(path) + " was renamed successfully.");
}

void CFtpSession::CmdSize(const std::string& arg) {
    std::string path;
    std::optional<fs::path> local;
    if (!PathCommand("SIZE", arg, path, local, true))
        return;
    struct stat st {};
    if (!local || ::lstat(local->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Reply("550", "File not found.");
    std::string size = std::to_string(static_cast<std::uint64_t>(st.st_size));
    SendReply("213 " + size + "\r\n");
    LogString(Quoted(path) + " File size = " + size);
}

void CFtpSession::CmdMdtm(const std::string& arg) {
    std::string path;
    std::optional<fs::path> local;
    if (!PathCommand("MDTM", arg, path, local, true))
        return;
    struct stat st {};
    std::tm tm{};
    char text[32] = "";
    if (!local || ::lstat(local->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !localtime_r(&st.st_mtime, &tm) || std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm) == 0)
        return Reply("550", "File not found.");
    SendReply(std::string("213 ") + text + "\r\n");
    LogString(Quoted(path) + " Last modify time = " + text);
}

void CFtpSession::CmdSyst() {
    if (!RequireLogin())
        return;
    LogText("command = SYST");
    SendReply("215 UNIX emulated\r\n");
}

void CFtpSession::CmdNoop() {
    LogText("command = NOOP");
    SendReply("200 OK\r\n");
}

void CFtpSession::CmdHelp() {
    LogText("command = HELP");
    SendReply("214-The following commands are recognized:\r\n"
              "ABOR BYE CDUP CWD DELE DIR HELP LIST\r\n"
              "MKD NOOP PASS PASV PORT PWD QUIT REST\r\n"
              "RETR RMD RNFR RNTO SIZE STOR SYST TYPE\r\n"
              "USER\r\n"
              "214 HELP command successful.\r\n");
}

void CFtpSession::CmdQuit() {
    LogText("command = QUIT");
    SendReply("220 Bye\r\n");
    LogText("quit, closing connection");
}

void CFtpSession::CmdPbsz(const std::string& arg) {
    LogString("command = PBSZ " + arg);
    SendReply("200 PBSZ=0\r\n");
}

void CFtpSession::CmdProt(const std::string& arg) {
    LogString("command = PROT " + arg);
    // Data connections of this service always run under TLS: only P is true.
    if (ToLower(arg) != "p")
        return SendReply("536 Requested PROT level not supported by mechanism.\r\n");
    SendReply("200 Protection level set to " + arg + ".\r\n");
}
