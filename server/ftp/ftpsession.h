// The FTP service: plain (CFtpSession) and TLS from the first byte
// (CSecureFtpSession). Each account sees its home folder of the network store
// as "/"; no path of a client leaves it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/foundation/sessioncore.h"
#include "server/foundation/userpasslogin.h"
#include "server/ftp/ftpusage.h"

// A virtual path in normal form ("/a/b", "/" for the root), or nullopt when
// the argument is empty and empty is not allowed. ".." never climbs above
// the root.
std::optional<std::string> NormalizeVirtualPath(std::string_view currentFolder, std::string_view argument,
                                                bool allowEmpty);

// The date column of a long listing line: "%b %d %H:%M " for times within
// the last six months, "%b %d  %Y " otherwise.
std::string FormatListTime(std::time_t when, std::time_t now);

enum class FtpDataKind { Listing, Retrieve, Store };

class CFtpSession : public CSessionClass<CFtpSession>, protected CUserPassLogin {
  public:
    CFtpSession() : CSessionClass("ftp") {}
    ~CFtpSession() override;
    CFtpSession(const CFtpSession&) = delete;
    CFtpSession& operator=(const CFtpSession&) = delete;

    void SendGreeting() override;
    void Serve(const CStopToken& stop) override;
    Step StepOf(std::string_view line) override;
    bool IsErrorReply(std::string_view reply) const override;

    void CountStoredFile();
    void CountRetrievedFile();

  protected:
    virtual const char* GreetingText() const { return " FTP ready"; }
    virtual bool IsSecure() const { return false; }
    // Puts a new data connection under TLS where the service speaks it.
    virtual void SecureDataConnection(CTcpSocket&, bool /*active*/) {}

  private:
    // False ends the connection.
    bool Dispatch(const std::string& line);
    void SendReply(std::string_view text);
    void Reply(const std::string& code, const std::string& text);
    bool RequireLogin();
    // The start of a command on one path argument: login check, log line,
    // 501 for an empty argument (false: the command is answered). path gets
    // the normalised virtual path, local its local path (nullopt: refused,
    // and always for the root unless allowRoot).
    bool PathCommand(const char* command, const std::string& arg, std::string& path,
                     std::optional<std::filesystem::path>& local, bool allowRoot);

    // Login and folders (ftpcommands.cpp).
    void CmdUser(const std::string& arg);
    bool CmdPass(const std::string& arg);
    bool Login();
    std::string CompleteUserName();
    void CmdCwd(const std::string& arg);
    void CmdPwd();
    void CmdMkd(const std::string& arg);
    void CmdRmd(const std::string& arg);
    void CmdDele(const std::string& arg);
    void CmdRnfr(const std::string& arg);
    void CmdRnto(const std::string& arg);
    void CmdSize(const std::string& arg);
    void CmdMdtm(const std::string& arg);
    void CmdSyst();
    void CmdNoop();
    void CmdHelp();
    void CmdQuit();
    void CmdPbsz(const std::string& arg);
    void CmdProt(const std::string& arg);
    void UnknownCommand(const std::string& text);
    // The local path of a virtual path, refused (nullopt) when a piece is not
    // a safe name or a symbolic link lies on the way.
    std::optional<std::filesystem::path> MapToLocalPath(const std::string& virtualPath) const;
    // Whether the client is still there and has not asked to abort: the end
    // of an upload's data is its end only then.
    bool ControlConnectionIntact();

    // Data connection and transfers (ftptransfer.cpp).
    void CmdPort(const std::string& arg);
    void CmdPasv();
    void CmdRest(const std::string& arg);
    void CmdType(const std::string& arg);
    void CmdList(const std::string& arg, bool longForm);
    void CmdRetr(const std::string& arg);
    void CmdStor(const std::string& arg);
    void CmdAbor();
    bool DataReady() const { return m_passive || m_portPort != 0; }
    // Connects (active) or accepts (passive) the data connection; replies
    // 150 when it stands, 425 when it cannot be made, 522 when a passive
    // one under TLS does not resume the control connection's session.
    bool OpenDataConnection(bool binary);
    void CloseDataConnection();
    std::string BuildListing(const std::filesystem::path& local, const std::string& virtualPath,
                             bool longForm) const;
    bool SendListing(const std::string& listing);
    // 0 done, 1 stream broke.
    int SendFile(int fd);
    // 0 done, 1 stream broke, 2 over quota, 3 local write failed. base is
    // what the finished file holds beyond the file it replaces before the
    // first byte received (negative when it replaces a larger one).
    int ReceiveFile(int fd, std::int64_t base, std::int64_t& received);
    // Puts a finished upload under its name and counts what it really
    // replaced; the codes of ReceiveFile, and 4 over the count limit.
    int CommitUpload(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target);
    // Logs the limit passed (of the upload refused, when one is named) and replies 552.
    void RefuseOverQuota(const std::string& upload, bool size);
    // A passive data connection under TLS must resume the control
    // connection's session: no one else can take over the transfer. Null
    // when it does, else why it is refused.
    const char* SecurePassiveConnection(CTcpSocket& socket);

    std::filesystem::path m_homeFolder;
    CFtpUsage m_usage;
    // Ties the control connection's TLS sessions to this session's data connections.
    std::string m_tlsSessionContext;
    std::string m_currentFolder = "/";
    bool m_renamePending = false;
    std::filesystem::path m_renameSource;

    bool m_passive = false;
    std::uint32_t m_portHost = 0; // network order
    int m_portPort = 0;
    std::uint64_t m_restOffset = 0;
    std::unique_ptr<CTcpSocket> m_dataListener; // passive: this session's own listener
    std::unique_ptr<CTcpSocket> m_dataSocket;   // the connection carrying data
};

class CSecureFtpSession : public CSessionClass<CSecureFtpSession, CFtpSession> {
  protected:
    const char* GreetingText() const override { return " Secure FTP ready"; }
    bool IsSecure() const override { return true; }
    void SecureDataConnection(CTcpSocket& socket, bool active) override;
};

// The process-wide listening objects of the two services.
inline CFtpSession& FtpListener() {
    return CFtpSession::Listener();
}
inline CSecureFtpSession& SecureFtpListener() {
    return CSecureFtpSession::Listener();
}

// Removes the temporaries of uploads a crash cut off; run when a listener starts.
bool ApplyFtpSettings();
