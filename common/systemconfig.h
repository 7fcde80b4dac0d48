#pragma once

// The system.cfg store: one reader per section, each filling a plain settings record.
//
// Every reader clears its output first, returns false only when the document has no
// "database" element, compares keys without regard to case (a later key wins, unknown keys
// are ignored), reads numbers like atoi, cuts texts to their width (a width of N holds N - 1
// characters), decodes "{BASE64}" values where a field allows them and converts UTF-8 values
// to the ANSI code page. The readers work on the object's document: call Load first for the
// newest file. GetLdapInfo, GetActiveCertificateName and the two setters also change the
// file; they do so holding the file's lock from a fresh load to the save.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/configfile.h"

// smtpoption/option
struct SmtpOptionSettings {
    int32_t maxrcpttocount = 0;
    int32_t maxhops = 0;
    int32_t maxresetcount = 0;
    int32_t sendauth = 0;
    int32_t sendersameauthuser = 0;
    int32_t localsendauth = 0;
    int32_t sslstart = 0;
    int32_t maxmessagesize = 0;
    int32_t maxmessagesizeincoming = 0;
    int32_t maxmessagesizeoutcoming = 0;
    int32_t vrfyexpn = 0;
    std::string relayclient;
    std::string rcpthost;
};

// smtpoption/option, advanced/rblsetup and advanced/rwlsetup. The lists stay as written.
struct SmtpCheckSettings {
    std::string badmailfrom;
    std::string badrcptto;
    std::string goodmailfrom;
    std::string goodrcptto;
    std::string nofilterclient;
    int32_t mailfromempty = 0;
    int32_t checkfromdomain = 0;
    int32_t checkaddress = 0;
    int32_t dnscheck = 0;
    int32_t checkrcptto = 0;
    int32_t checkehlo = 0;
    int32_t ehlomatchtype = 0;
    int32_t rejectehlo = 0;
    std::string badehlo;
    std::string goodehlo;
    int32_t spfcheck = 0;
    int32_t checkfromfield = 0;
    int32_t checktofield = 0;
    int32_t rbltype = 0;
    int32_t rwltype = 0;
    std::string rbldomain;
    std::string rwldomain;
    int32_t trapcheck = 0;
    std::string trapmailbox;
};

// smtpoption/option and smtpoption/delivery.
struct DeliverySettings {
    std::string bouncemailaddress; // width 129
    std::string ehlohostname;      // width 65
    int32_t tnef2mime = 0;
    int32_t retryinterval = 0;
    int32_t queuekeeptime = 0;
    int32_t mailsignkeeptime = 0;
    int32_t remotetimeout = 0;
    int32_t deliverymode = 0;
    int32_t directdeliveryfail = 0;
    int32_t allowdomainhost = 0;
    int32_t domainhostfail = 0;
    int32_t enablesslclient = 0;
};

// One delivery route of a domain.
struct DomainHostEntry {
    std::string domain; // width 65
    std::string host;   // width 129
    int32_t port = 0;   // 25 when not given
    int32_t requireauth = 0;
    std::string username; // width 129
    std::string password; // width 65
    std::string mailfrom; // width 129, envelope sender for this route
};

// One text replacement applied to outgoing messages.
struct HeaderReplaceRule {
    std::string replacement;
    std::vector<std::string> targets;
    int32_t forlocal = 0;
    int32_t forremote = 0;
};

// smtpoption/relay
struct RelaySettings {
    std::string relayservername; // width 129
    int32_t relayserverport = 0;
    int32_t relayusessl = 0;
    int32_t relayretrytimes = 0;
    int32_t relayauthenabled = 0;
    std::string relayauthuser;     // width 129
    std::string relayauthpassword; // width 65
    std::string relaymailfrom;     // width 129
};

// internet
struct DialUpSettings {
    int32_t onlinemode = 0;
    int32_t useras = 0;
    int32_t useentryparams = 0;
    std::string rasline;     // width 65
    std::string rasuser;     // width 65
    std::string raspassword; // width 65
    int32_t rasretrytimes = 0;
};

// internet
struct ProxySettings {
    int32_t useproxy = 0;
    int32_t proxytype = 0; // 0 SOCKS 4, other SOCKS 5
    std::string proxyhost; // width 129
    int32_t proxyport = 0;
    std::string proxyuser; // width 65
    std::string proxypass; // width 65
};

// advanced/parameter
struct ServiceBannerSettings {
    std::string servicebanner; // width 129
    std::string reporttoaddr;  // width 128
};

// advanced/parameter
struct LogSettings {
    int32_t historylog = 0;
    int32_t rotatelogsize = 0;
    int32_t logsize = 0;
};

// advanced/directory, each of width 257
struct DirectorySettings {
    std::string mailstore;
    std::string mailqueue;
    std::string mailbackup;
    std::string netstore;
    std::string logpath;
};

struct MailTemplate {
    std::string subject;
    std::string content;
};

// advanced/mailtemplate
struct MailTemplateSettings {
    MailTemplate congratulation;
    MailTemplate bounce;
    MailTemplate warning;
    MailTemplate viruswarning;
    MailTemplate filterwarning;
    MailTemplate signnotify;
    MailTemplate signreject;
};

// advanced/dnssetup
struct DnsSettings {
    int32_t dnstype = 0; // 0: the machine's servers
    std::vector<std::string> dnsip;
    int32_t lookuprootdns = 0;
    std::vector<std::string> rootdns;
    int32_t dnscachetype = 0;
    int32_t dnscachelen = 0;
    int32_t dnscachetime = 0;
};

// antivirussetup
struct AntiVirusSettings {
    int32_t active = 0;
    int32_t extractattach = 0;
    int32_t scanmaxsize = 0;
    int32_t waittimeout = 0;
    int32_t usetype = 0;
    int32_t action = 0;
    int32_t antivirusnotify = 0;
    int32_t filterattachnotify = 0;
    int32_t notifysender = 0;
    int32_t notifyreceiver = 0;
    int32_t notifypostmaster = 0;
    int32_t attachfilter = 0;
    int32_t maxattachnum = 0;
    int32_t filtermaxsize = 0;
    std::string nameapi;     // width 129
    std::string apidllpath;  // width 257
    std::string name;        // width 129
    std::string exepath;     // width 257
    std::string commandline; // width 257
    std::string found;       // width 129
    std::string notfound;    // width 129
};

// advanced/parameter (older form) and backup/mailbackup
struct MailBackupSettings {
    int32_t enable = 0;
    int32_t localbackup = 0;
    int32_t remotebackup = 0;
    int32_t backupto = 0;
    std::string localfolder;  // width 129
    std::string remotefolder; // width 129
    std::string foldername;   // width 33
    int32_t subfolderbyaddress = 0;
    int32_t subfolderbysendrecv = 0;
};

// backup/databackup
struct DataBackupSettings {
    int32_t enabledatabackup = 0;
    int32_t backuptype = 0;
    std::string backupfilename; // width 33
    int32_t intervaltime = 0;
    int32_t lastbackuptime = 0;
};

// ldapinfo
struct LdapSettings {
    int32_t anonymous = 0;
    std::string basedn;  // width 65
    std::string rootdn;  // width 65
    std::string rootpwd; // width 33
};

// smssetup
struct SmsSettings {
    int32_t active = 0;
    int32_t usetype = 0;
    int32_t maximum = 0;
    std::string mobile; // width 32
    std::string allowlist;
    std::string msgformat;
};

// smssetup/item
struct SmsGatewayEntry {
    std::string isp;  // width 65
    std::string host; // width 65
    int32_t port = 0;
    int32_t length = 0;
    std::string user;       // width 65
    std::string pass;       // width 65
    std::string servicefor; // width 65
};

// smssetup/modem
struct SmsModemSettings {
    std::string name;       // width 65
    std::string devicepath; // width 131
    int32_t baudrate = 0;
    int32_t length = 0;
};

class CSystemConfig : public CConfigFile {
  public:
    // Joins "system.cfg" to the program folder and loads it.
    CSystemConfig();

    bool GetSmtpOptions(SmtpOptionSettings& out);
    bool GetSmtpChecks(SmtpCheckSettings& out);
    bool GetDeliverySettings(DeliverySettings& out);
    bool GetDomainHosts(std::vector<DomainHostEntry>& out);
    bool GetHeaderReplaceRules(std::vector<HeaderReplaceRule>& out);
    bool GetRelaySettings(RelaySettings& out);

    bool GetDialUpSettings(DialUpSettings& out);
    bool GetProxySettings(ProxySettings& out);
    bool GetServiceBanner(ServiceBannerSettings& out);
    bool GetLogSettings(LogSettings& out);
    bool GetDirectories(DirectorySettings& out);
    bool GetMailTemplates(MailTemplateSettings& out);
    bool GetDnsSettings(DnsSettings& out);
    bool GetAntiVirusSettings(AntiVirusSettings& out);
    bool GetMailBackupSettings(MailBackupSettings& out);
    bool GetDataBackupSettings(DataBackupSettings& out);
    // Writes only settings.lastbackuptime into backup/databackup.
    bool SetLastBackupTime(const DataBackupSettings& settings);
    // Fills empty values (and a missing section) with defaults and writes them back.
    bool GetLdapInfo(LdapSettings& out);
    // Adds an empty section when it is missing.
    bool GetActiveCertificateName(std::string& out);
    bool SetActiveCertificateName(std::string_view name);
    bool GetSmsSettings(SmsSettings& out);
    bool GetSmsGateways(std::vector<SmsGatewayEntry>& out);
    bool GetSmsModem(SmsModemSettings& out);
};
