#pragma once
// userinfo.dat: a mailbox's own settings, read and updated by the services.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/xmldoc.h"

struct UserPop3Account {
    std::string username; // at most 64 characters
    std::string password; // decoded, kept whole
    std::string host;     // at most 64 characters
    int port = 0;
    int enable = 0;
    int savecopy = 0;
    int usessl = 0;
    std::string mailfolder; // at most 64 characters
    int lasterror = 0;
    // 1 = do not check the server's TLS certificate (an explicit opt-out).
    int sslnoverify = 0;
};

// One personal filter rule (the same fields as the server-wide rules).
struct FilterRule {
    std::string filtername;    // 32
    std::string filterfield;   // 32
    std::string filtertype;    // 32
    std::string filtercontent; // 512
    int orderid = 0;
    int enable = 0;
    int action = 0;
    std::string mailfolder; // 64
    int deliverto = 0;
    std::string delivertoaddr; // 512
    int continue_ = 0;         // key "continue"
};

struct UserSmsSettings {
    std::string mobile; // 32
    int texttype = 0;
    int count = 0;
    long long lasttime = 0;
    int usesystemset = 0;
    int useuserset = 0;
    std::string isp;  // 64
    std::string host; // 64
    int port = 0;
    int length = 0;
    std::string user; // 64
    std::string pass; // 64
    int maximum = 0;
    std::string starttime; // 32
    std::string endtime;   // 32
    std::string allowlist;
};

class CUserInfoFile {
  public:
    explicit CUserInfoFile(const std::filesystem::path& mailboxFolder);
    CUserInfoFile(const std::filesystem::path& storeRoot, const std::string& mailboxName);
    virtual ~CUserInfoFile();

    bool Load();
    // Writes the document under the file's lock.
    bool Save();
    const std::filesystem::path& Path() const { return m_path; }

    bool GetPop3Accounts(std::vector<UserPop3Account>& out);
    // The setters change a fresh copy of the file under its lock.
    bool SetPop3AccountError(const std::vector<UserPop3Account>& accounts);
    // files, when given, holds for each id the file its message is being
    // stored as by a collection ("" once stored).
    bool GetPop3MessageIds(const std::string& username, const std::string& host,
                           std::vector<std::string>& out, std::vector<std::string>* files = nullptr);
    bool SetPop3MessageIds(const std::string& username, const std::string& host,
                           const std::vector<std::string>& ids,
                           const std::vector<std::string>* files = nullptr);
    bool GetFilterRules(std::vector<FilterRule>& out);
    bool GetAutoReply(std::string& content, long long& startdate, long long& enddate);
    bool GetSmsSettings(UserSmsSettings& out);
    bool SaveSmsCount(const UserSmsSettings& settings);
    // The stored count one higher (one more notice sent today).
    bool IncrementSmsCount();
    bool ResetSmsCount();

  private:
    bool EnterSection(const std::string& section, bool& found);
    bool FindPop3Item(const std::string& username, const std::string& host);
    bool Change(const std::function<bool(bool& save)>& change);
    bool ChangeSmsSetup(const std::function<void()>& change);

    std::filesystem::path m_path;
    CXmlDoc m_doc;
};
