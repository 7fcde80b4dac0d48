// gateway.cfg: the outside servers the scheduler's tasks talk to: the POP3
// accounts mail is collected from and the SMTP servers ETRN is sent to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/configfile.h"

// One database/pop3mail item. Texts are cut to their widths, except the
// password, which is kept whole.
struct Pop3CollectorAccount {
    std::string username; // 64
    std::string password; // decoded from "{BASE64}" form
    std::string host;     // 64
    int port = 0;
    int timeout = 0; // seconds; 0 = the task's default
    int maxmailsize = 0;
    int maxmailtotal = 0;
    int enable = 0;
    int savecopy = 0;
    int savedays = 0;
    int deliverytype = 0;
    int errordeal = 0;
    std::string deliveryaddr;      // 128
    std::string errordeliveryaddr; // 128
    int autoreplace = 0;
    int usessl = 0;
    std::string parsefield; // 9
    std::string userfield;  // 64
    // 1 = do not check the server's TLS certificate (an explicit opt-out).
    int sslnoverify = 0;
};

struct EtrnServer {
    std::string host;        // 64
    std::string domain;      // 512
    std::string description; // 128
    int timeout = 0;         // seconds
    int enable = 0;
    int isauth = 0;
    std::string authuser;     // 64
    std::string authpassword; // decoded, kept whole
};

// One remembered message id of an outside POP3 account.
struct CollectedId {
    int32_t time = 0; // seconds since 1970
    std::string id;   // at most 256 characters
    // While the message is being stored: the name of the file it is stored
    // as (recorded first, cleared once stored). Empty for a stored message.
    std::string file;
};

class CGatewayConfig : public CConfigFile {
  public:
    CGatewayConfig();
    // Items of database/pop3mail in file order; false only without a
    // "database" root.
    bool GetPop3Accounts(std::vector<Pop3CollectorAccount>& out);
    // Items of database/etrn in file order; false only without a "database" root.
    bool GetEtrnServers(std::vector<EtrnServer>& out);
    // The messageid children older versions kept in the first pop3mail item
    // of this user and host (exact match). False when there is no such item.
    bool GetLegacyCollectedIds(const std::string& user, const std::string& host,
                               std::vector<CollectedId>& ids);
    // Replaces those children (entries with an empty id are skipped) and
    // saves when anything changed. False when there is no such item.
    bool SetLegacyCollectedIds(const std::string& user, const std::string& host,
                               const std::vector<CollectedId>& ids);
};

// Item lists keyed by outside account, shared by gateway.cfg and syspop3.cfg.
// Puts the cursor on the first item of database/<table> whose username and
// host equal these (exactly); false when there is none.
bool FindCollectorItem(CXmlDoc& doc, const char* table, const std::string& user, const std::string& host);
// Appends the messageid children of the current item; a missing or 0 time
// reads as now.
void ReadCollectedIds(CXmlDoc& doc, std::vector<CollectedId>& ids);
// Replaces the messageid children of the current item; true when anything
// was removed or added.
bool ReplaceCollectedIds(CXmlDoc& doc, const std::vector<CollectedId>& ids);
