// PORT, PASV, REST, TYPE and the transfers: listings, RETR and STOR. Every
// transfer runs in the session's thread and needs its own PORT or PASV.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <ctime>
#include <system_error>

#include "common/digests.h"
#include "common/stringexception.h"
#include "common/strutil.h"
#include "server/ftp/ftpsession.h"
#include "platform/fileio.h"

namespace fs = std::filesystem;

namespace {

constexpr int DataTimeoutSeconds = 120;
constexpr size_t BlockSize = 32768;
// How long a passive data connection is waited for.
constexpr int PassiveWaitSeconds = 60;

std::string DottedAddress(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "";
    return inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) ? text : "";
}

// A decimal number of 0..limit made of digits only.
bool ParseNumber(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value <= limit;
}

std::string Trimmed(std::string text) {
    TrimString(text, TrimBoth, " ");
    return text;
}

// Copies the first count bytes of from into to (the part a REST upload keeps).
bool CopyPrefix(int from, int to, std::uint64_t count) {
    char buffer[BlockSize];
    while (count > 0) {
        ssize_t n = ::read(from, buffer, std::min<std::uint64_t>(count, sizeof buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !WriteAll(to, {buffer, static_cast<size_t>(n)}))
            return false;
        count -= static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace

std::string FormatListTime(std::time_t when, std::time_t now) {
    std::tm tm{};
    if (!localtime_r(&when, &tm))
        return {};
    // Within the last six months the time of day, else the year.
    constexpr std::time_t SixMonths = 183L * 24 * 60 * 60;
    bool recent = when <= now + 60 * 60 && now - when < SixMonths;
    char text[32] = "";
    if (std::strftime(text, sizeof text, recent ? "%b %d %H:%M " : "%b %d  %Y ", &tm) == 0)
        return {};
    return text;
}

void CFtpSession::CloseDataConnection() {
    if (m_dataSocket) {
        m_dataSocket->CloseQuietly();
        m_dataSocket.reset();
    }
    if (m_dataListener) {
        m_dataListener->CloseQuietly();
        m_dataListener.reset();
    }
    m_passive = false;
    m_portHost = 0;
    m_portPort = 0;
    m_restOffset = 0;
}

void CFtpSession::CmdPort(const std::string& arg) {
    if (!RequireLogin())
        return;
    LogString("command = PORT " + arg);
    if (arg.empty())
        return Reply("501", "Invalid parameter.");
    std::vector<std::string> pieces = SplitString(arg, ",");
    std::uint64_t numbers[6] = {};
    bool valid = pieces.size() == 6;
    for (size_t i = 0; valid && i < 6; ++i)
        valid = ParseNumber(Trimmed(pieces[i]), 255, numbers[i]);
    std::uint32_t host = valid ? htonl(static_cast<std::uint32_t>(numbers[0] << 24 | numbers[1] << 16 |
                                                                  numbers[2] << 8 | numbers[3]))
                               : 0;
    int port = valid ? static_cast<int>(numbers[4] * 256 + numbers[5]) : 0;
    // Only the client itself, on an unprivileged port: no bounce to other
    // hosts or to the server's own services.
    sockaddr_in peer{};
    try {
        GetPeerName(peer);
    } catch (const CStringException&) {
        valid = false;
    }
    if (!valid || host != peer.sin_addr.s_addr || port < 1024) {
        CloseDataConnection();
        return Reply("550", "Port command failed.");
    }
    CloseDataConnection();
    m_portHost = host;
    m_portPort = port;
    Reply("200", "Port command successful.");
}

void CFtpSession::CmdPasv() {
    if (!RequireLogin())
        return;
    LogText("command = PASV");
    CloseDataConnection();
    sockaddr_in local{};
    int port = 0;
    try {
        GetSockName(local);
        auto listener = std::make_unique<CTcpSocket>();
        listener->Create(SOCK_STREAM, DataTimeoutSeconds, IsSecure());
        SecureDataConnection(*listener, false);
        sockaddr_in bindAddress = local;
        bindAddress.sin_port = 0;
        listener->Bind(bindAddress);
        listener->Listen(4);
        sockaddr_in bound{};
        listener->GetSockName(bound);
        port = ntohs(bound.sin_port);
        m_dataListener = std::move(listener);
    } catch (const CStringException&) {
        LogText("create data socket error");
    }
    std::string address = ReplaceChar(DottedAddress(local), '.', ',');
    if (!m_dataListener || address.empty() || port == 0) {
        CloseDataConnection();
        return Reply("550", "Entering passive mode failed");
    }
    std::string text = "Entering passive mode (" + address + "," + std::to_string(port / 256) + "," +
                       std::to_string(port % 256) + ")";
    SendReply("227 " + text + ".\r\n");
    LogString(text + ".");
    m_passive = true;
}

void CFtpSession::CmdRest(const std::string& arg) {
    if (!RequireLogin())
        return;
    LogString("command = REST " + arg);
    std::uint64_t offset = 0;
    if (!arg.empty() && !ParseNumber(arg, static_cast<std::uint64_t>(LLONG_MAX), offset)) {
        m_restOffset = 0;
        return Reply("501", "Invalid parameter.");
    }
    m_restOffset = offset;
    Reply("350", "Restarting at " + std::to_string(offset) + ".");
}

void CFtpSession::CmdType(const std::string& arg) {
    if (!RequireLogin())
        return;
    LogString("command = TYPE " + arg);
    if (arg.empty())
        return Reply("501", "Invalid parameter.");
    Reply("200", "Type set to " + arg + ".");
}

bool CFtpSession::OpenDataConnection(bool binary) {
    if (!m_passive) {
        auto socket = std::make_unique<CTcpSocket>();
        try {
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_addr.s_addr = m_portHost;
            target.sin_port = htons(static_cast<std::uint16_t>(m_portPort));
            socket->Create(SOCK_STREAM, DataTimeoutSeconds, IsSecure());
            socket->SetHandshakeTimeout(TlsHandshakeSeconds);
            SecureDataConnection(*socket, true);
            socket->Connect(target);
        } catch (const CStringException&) {
            socket->CloseQuietly();
            Reply("421", "Failed to create data connection socket.");
            return false;
        }
        // A TLS upload ends with the client's closure alert, never by a cut.
        socket->RequireCloseNotify();
        m_dataSocket = std::move(socket);
        Reply("150", binary ? "Opening BINARY mode data connection for file transfer."
                            : "Opening ASCII mode data connection for directory list.");
        return true;
    }
    // Only the control connection's client may connect; anyone else who
    // comes first is closed unserved and the wait goes on.
    sockaddr_in client{};
    try {
        GetPeerName(client);
    } catch (const CStringException&) {
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(PassiveWaitSeconds);
    while (m_dataListener) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd wait{m_dataListener->GetHandle(), POLLIN, 0};
        int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        auto socket = std::make_unique<CTcpSocket>();
        sockaddr_in peer{};
        try {
            if (!m_dataListener->Accept(*socket, peer))
                continue;
        } catch (const CStringException&) {
            break;
        }
        if (peer.sin_addr.s_addr != client.sin_addr.s_addr) {
            LogString("data connection from " + DottedAddress(peer) + " refused");
            socket->CloseQuietly();
            continue;
        }
        // Clients start TLS on the data connection only after the 150.
        Reply("150", "Connection accepted");
        // Without the control connection's TLS session no one can tell the
        // client from another local process: the transfer ends at once, so
        // that a client which never resumes hears why instead of waiting.
        if (IsSecure()) {
            const char* refusal = SecurePassiveConnection(*socket);
            if (refusal) {
                LogString("data connection from " + DottedAddress(peer) + " refused: " + refusal);
                socket->CloseQuietly();
                Reply("522", std::string("Data connection refused: ") + refusal + ".");
                return false;
            }
        }
        m_dataSocket = std::move(socket);
        return true;
    }
    Reply("425", "Can't open data connection.");
    LogText("Connection accepting failed");
    return false;
}

const char* CFtpSession::SecurePassiveConnection(CTcpSocket& socket) {
    try {
        socket.SetSessionContext(m_tlsSessionContext, true);
        socket.RequireCloseNotify();
        socket.SetTimeout(TlsHandshakeSeconds);
        socket.FinishHandshake();
        socket.SetTimeout(DataTimeoutSeconds);
    } catch (const CStringException&) {
        return "the TLS handshake failed";
    }
    return socket.SessionReused() ? nullptr : "TLS session reuse required";
}

std::string CFtpSession::BuildListing(const fs::path& local, const std::string& virtualPath,
                                      bool longForm) const {
    std::string prefix = virtualPath;
    if (prefix.empty() || prefix.back() != '/')
        prefix += "/";
    const std::time_t now = std::time(nullptr);
    std::string listing;
    auto addEntry = [&](const std::string& name, const struct stat& st) {
        if (!longForm) {
            listing += prefix + name + "\r\n";
            return;
        }
        bool folder = S_ISDIR(st.st_mode);
        char size[32];
        std::snprintf(
            size, sizeof size, "%8llu ",
            static_cast<unsigned long long>(folder ? 4096 : static_cast<std::uint64_t>(st.st_size)));
        listing += std::string(folder ? "drwx------ " : "-rwx------ ") + "   1 user     group    " + size +
                   FormatListTime(st.st_mtime, now) + name + "\r\n";
    };
    struct stat st {};
    if (::lstat(local.c_str(), &st) != 0)
        return listing;
    if (!S_ISDIR(st.st_mode)) {
        // A file lists itself; the short form names it by its folder.
        prefix = virtualPath.substr(0, virtualPath.rfind('/') + 1);
        if (S_ISREG(st.st_mode))
            addEntry(local.filename().string(), st);
        return listing;
    }
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(local, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Hidden entries (uploads in progress among them) cannot be named by a client.
        if (!name.empty() && name.front() != '.')
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat entry {};
        if (::lstat((local / name).c_str(), &entry) == 0 &&
            (S_ISDIR(entry.st_mode) || S_ISREG(entry.st_mode)))
            addEntry(name, entry);
    }
    return listing;
}

bool CFtpSession::SendListing(const std::string& listing) {
    try {
        if (!listing.empty())
            m_dataSocket->Write(listing.data(), static_cast<int>(listing.size()));
        return true;
    } catch (const CStringException&) {
        return false;
    }
}

void CFtpSession::CmdList(const std::string& arg, bool longForm) {
    if (!RequireLogin())
        return;
    LogString(std::string(longForm ? "command = LIST " : "command = NLST ") + arg);
    if (!DataReady())
        return Reply("503", "Bad sequence of commands");
    // Options such as "-la" are not names.
    std::string name = arg;
    while (!name.empty() && name.front() == '-') {
        size_t blank = name.find(' ');
        name = blank == std::string::npos ? std::string() : Trimmed(name.substr(blank + 1));
    }
    auto path = NormalizeVirtualPath(m_currentFolder, name, true);
    auto local = path ? MapToLocalPath(*path) : std::nullopt;
    std::error_code ec;
    if (!local || !fs::exists(fs::symlink_status(*local, ec))) {
        CloseDataConnection();
        return Reply("550", "Directory not found.");
    }
    std::string listing = BuildListing(*local, *path, longForm);
    if (OpenDataConnection(false)) {
        bool ok = SendListing(listing);
        CloseDataConnection();
        if (ok)
            Reply("226", "Transfer complete");
        else
            Reply("426", "Connection closed; transfer aborted.");
    }
    CloseDataConnection();
}

int CFtpSession::SendFile(int fd) {
    std::vector<char> buffer(BlockSize);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        if (n == 0)
            return 0;
        try {
            m_dataSocket->Write(buffer.data(), static_cast<int>(n));
        } catch (const CStringException&) {
            return 1;
        }
    }
}

void CFtpSession::CmdRetr(const std::string& arg) {
    if (!RequireLogin())
        return;
    LogString("command = RETR " + arg);
    if (!DataReady())
        return Reply("503", "Bad sequence of commands");
    if (arg.empty())
        return Reply("501", "Invalid parameter.");
    auto path = NormalizeVirtualPath(m_currentFolder, arg, false);
    auto local = path ? MapToLocalPath(*path) : std::nullopt;
    CFileDescriptor file(local ? ::open(local->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
    struct stat st {};
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        CloseDataConnection();
        return Reply("550", "File not found.");
    }
    std::uint64_t offset = m_restOffset;
    if (offset > static_cast<std::uint64_t>(st.st_size) ||
        ::lseek(file.Get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        CloseDataConnection();
        return Reply("554", "Restart offset beyond the end of the file.");
    }
    if (OpenDataConnection(true)) {
        int result = SendFile(file.Get());
        CloseDataConnection();
        if (result == 0)
            Reply("226", "Transfer complete");
        else
            Reply("426", "Connection closed; transfer aborted.");
    }
    CloseDataConnection();
    CountRetrievedFile();
}

int CFtpSession::ReceiveFile(int fd, std::int64_t base, std::int64_t& received) {
    std::vector<char> buffer(BlockSize);
    received = 0;
    int result = 0;
    for (;;) {
        int n;
        try {
            n = m_dataSocket->Receive(buffer.data(), static_cast<int>(buffer.size()));
        } catch (const CStringException&) {
            return 1;
        }
        if (n <= 0)
            // A client that died or aborted closes its data connection too:
            // what came is then only part of the file.
            return result != 0 || ControlConnectionIntact() ? result : 1;
        if (result != 0)
            continue; // refused: the rest is read and dropped, so the client hears why
        received += n;
        if (!m_usage.ReserveGrowth(base + received))
            result = 2;
        else if (!WriteAll(fd, {buffer.data(), static_cast<size_t>(n)}))
            result = 3;
    }
}

void CFtpSession::CmdStor(const std::string& arg) {
    if (!RequireLogin())
        return;
    LogString("command = STOR " + arg);
    if (!DataReady())
        return Reply("503", "Bad sequence of commands");
    if (arg.empty())
        return Reply("501", "Invalid parameter.");
    auto path = NormalizeVirtualPath(m_currentFolder, arg, false);
    auto local = path && *path != "/" ? MapToLocalPath(*path) : std::nullopt;
    struct stat st {};
    bool existed = local && ::lstat(local->c_str(), &st) == 0;
    if (!local || (existed && !S_ISREG(st.st_mode))) {
        CloseDataConnection();
        return Reply("553", "Filename invalid.");
    }
    const std::int64_t oldSize = existed ? st.st_size : 0;
    const std::uint64_t offset = m_restOffset;
    if (offset > static_cast<std::uint64_t>(oldSize)) {
        CloseDataConnection();
        return Reply("554", "Restart offset beyond the end of the file.");
    }
    if (m_usage.Unusable()) {
        CloseDataConnection();
        LogText("Ftp usage file can not be used");
        return Reply("451", "Requested action aborted: local error in processing.");
    }
    // Reservations hold this upload's place while it runs; whatever is left
    // of them goes back when the transfer ends.
    struct ReleaseAtEnd {
        CFtpUsage& usage;
        ~ReleaseAtEnd() { usage.Release(); }
    } releaseAtEnd{m_usage};
    if (!existed && !m_usage.ReserveFile()) {
        CloseDataConnection();
        return RefuseOverQuota("", false);
    }
    const std::int64_t base = static_cast<std::int64_t>(offset) - oldSize;

    // The upload goes to a hidden file beside the target and replaces it only
    // when complete: a broken or refused upload leaves the old file as it was.
    // The lock tells the start-up clean-up that the file is in use.
    fs::path temporary = local->parent_path() / (UploadTemporaryPrefix + RandomHex(8));
    CFileDescriptor out(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    bool prepared = out.Get() >= 0 && ::flock(out.Get(), LOCK_EX | LOCK_NB) == 0;
    if (prepared && offset > 0) {
        CFileDescriptor in(::open(local->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        prepared = in.Get() >= 0 && CopyPrefix(in.Get(), out.Get(), offset);
    }
    if (!prepared) {
        if (out.Get() >= 0)
            ::unlink(temporary.c_str());
        CloseDataConnection();
        return Reply("553", "Filename invalid.");
    }
    if (!OpenDataConnection(true)) {
        ::unlink(temporary.c_str());
        CloseDataConnection();
        CountStoredFile();
        return;
    }
    std::int64_t received = 0;
    int result = ReceiveFile(out.Get(), base, received);
    CloseDataConnection();
    CountStoredFile();
    if (result == 0)
        result = ::fdatasync(out.Get()) == 0 ? CommitUpload(out.Get(), temporary, *local) : 3;
    if (result != 0)
        ::unlink(temporary.c_str());
    switch (result) {
    case 0:
        Reply("226", "Transfer complete");
        break;
    case 1:
        Reply("426", "Connection closed; transfer aborted.");
        break;
    case 2:
    case 4:
        RefuseOverQuota(*path, result == 2);
        break;
    default:
        Reply("451", "Requested action aborted: local error in processing.");
        break;
    }
}

int CFtpSession::CommitUpload(int fd, const fs::path& temporary, const fs::path& target) {
    struct stat made {};
    if (::fstat(fd, &made) != 0)
        return 3;
    // What the upload replaces is what lies under the name when it takes
    // it, under the usage file's lock: the name may have been renamed away,
    // removed or stored by another session since the upload began.
    auto result = m_usage.Commit(
        [&]() -> std::optional<UsageChange> {
            struct stat now {};
            if (::lstat(target.c_str(), &now) != 0)
                return errno == ENOENT ? std::optional(UsageChange{made.st_size, 1}) : std::nullopt;
            if (!S_ISREG(now.st_mode))
                return std::nullopt;
            return UsageChange{made.st_size - now.st_size, 0};
        },
        [&] { return ::rename(temporary.c_str(), target.c_str()) == 0; });
    switch (result) {
    case CFtpUsage::CommitResult::Done:
        return 0;
    case CFtpUsage::CommitResult::OverSize:
        return 2;
    case CFtpUsage::CommitResult::OverCount:
        return 4;
    default:
        return 3;
    }
}

void CFtpSession::RefuseOverQuota(const std::string& upload, bool size) {
    std::string limit = size ? "(Quota Limited: " + std::to_string(m_usage.SizeLimit()) +
                                   ", Used: " + std::to_string(m_usage.UsedSize()) + ")"
                             : "(Count Limited: " + std::to_string(m_usage.CountLimit()) +
                                   ", Used: " + std::to_string(m_usage.UsedCount()) + ")";
    LogString((upload.empty() ? "" : "Remove upload(" + upload + "). ") + "Ftp quota is over " + limit);
    Reply("552", "Requested file action aborted. Exceeded storage allocation.");
}

void CFtpSession::CmdAbor() {
    if (!RequireLogin())
        return;
    LogText("command = ABOR");
    if (m_dataSocket)
        m_dataSocket->CloseQuietly();
    Reply("226", "ABOR command successful.");
}
