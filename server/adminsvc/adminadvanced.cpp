// The advanced settings of system.cfg (mail templates, folders, banner), the
// directory connection settings, and the monitoring and signing rules of
// monitor.cfg. Saving applies the folders and the banner at once.
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "common/accounts/pubmbox.h"
#include "common/branding.h"
#include "common/charconv.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "common/systemconfig.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/adminsvc/admintable.h"
#include "server/adminsvc/adminvalues.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/ftp/ftpsession.h"
#include "server/imap/imapsession.h"
#include "server/pop3/pop3session.h"
#include "server/queue/notices/monitorconfig.h"
#include "server/queue/pass/queuesettings.h"
#include "server/queue/store/queuefiles.h"
#include "server/smtp/smtpsession.h"

namespace {

constexpr size_t MaxDirectoryLength = 256;
const std::initializer_list<const char*> LdapSecrets = {"rootpwd"};

const char* const SignNotifyText =
    "The enclosed message will send to %receiver%. \r\n\r\nIf you'd like to approve it for distribution to "
    "all "
    "\r\nthe subscribers, please e-mail: \r\n\r\n%acceptmail%\r\n\r\nUsually, this happens when you just hit "
    "the "
    "\"reply\" button. \r\nYou can check the address to make sure that it starts with \"%owner%-accept\". If "
    "this does not work, simply copy the address and paste it into the \"To:\" field of a new message. "
    "\r\n\r\nTo reject the post and cause it to be returned to the sender, please send a message to: "
    "\r\n\r\n%rejectmail%\r\n\r\nUsually, it is easiest to hit the \"reply-to-all\" button, and then remove "
    "all the addresses except the one starting with \"%owner%-reject\".\r\nYou do not need to copy the post "
    "in your response to accept or reject it. If you wish to send a comment to the sender of a rejected "
    "post, please include it between two strings that the follow lines.\r\n\r\n%start comment%\r\n%end "
    "comment%\r\n";
const char* const VirusWarningText =
    "Hi. This is the smtp delivery program\r\nI wasn't able to deliver the message. \r\n";

const std::pair<const char*, const char*> TemplateDefaults[] = {
    {"bouncesubject", "failure notice"},
    {"bouncecontent",
     "Hi. This is the smtp delivery program.\r\nI'm afraid I wasn't able to deliver your message to the "
     "following addresses.\r\nThis is a permanent error; I've given up. Sorry it didn't work out.\r\n"},
    {"warningsubject", "quota warning"},
    {"warningcontent",
     "Hi. The quota of your mailbox has attached to warning limit line.\r\nPlease clear your "
     "old mail in mailbox, and free mailbox space.\r\n"},
    {"congratulatesubject", "Welcome"},
    {"congratulatecontent", "Hi, %user%:\r\nWelcome to use the mail system!\r\n"},
    {"viruswarningsubject", "virus warning"},
    {"viruswarningcontent", VirusWarningText},
    {"signnotifysubject", "mail signature notify"},
    {"signnotifycontent", SignNotifyText},
    {"signrejectsubject", "mail signature reject"},
    {"signrejectcontent", "Hi! I am %owner%, who manage mail signature. \r\n\r\nI am sorry, your message "
                          "(enclosed) was not accepted by the manager.\r\n"},
    {"filterwarningsubject", "filter warning mail"},
    {"filterwarningcontent", VirusWarningText},
};

// Missing or empty templates of the reply get their encoded defaults.
void CompleteTemplates(CXmlDoc& reply) {
    reply.ResetPos();
    if (!reply.FindElem("protocol") || !reply.FindChildElem("mailtemplate"))
        return;
    reply.IntoElem();
    for (const auto& [name, text] : TemplateDefaults) {
        reply.ResetChildPos();
        if (reply.FindChildElem(name)) {
            if (reply.GetChildData().empty())
                reply.SetChildData(EncodeBase64Value(text));
            continue;
        }
        while (reply.FindChildElem()) {
        }
        reply.AddChildElem(name, EncodeBase64Value(text));
    }
    reply.ResetPos();
}

// Takes the request's ldapinfo out and saves its children into system.cfg's
// ldapinfo section (when the file has one).
void SaveLdapInfo(CXmlDoc& request, CSystemConfig& store) {
    request.ResetPos();
    if (!request.FindElem("protocol") || !request.FindChildElem("ldapinfo")) {
        request.ResetPos();
        return;
    }
    std::string fields;
    request.IntoElem();
    while (request.FindChildElem())
        fields += request.GetChildSubDoc();
    request.OutOfElem();
    request.RemoveChildElem();
    request.ResetPos();
    if (StoreSectionMarkup(store, "ldapinfo").empty())
        return;
    CXmlDoc ldap;
    ldap.SetDoc("<protocol>" + fields + "</protocol>");
    RestoreSecrets(ldap, store, "ldapinfo", LdapSecrets);
    CXmlDoc ignored;
    CAdminTable(&store, &ldap, &ignored).SaveSection("ldapinfo");
}

struct RequestedFolders {
    bool valid = true;
    DirectorySettings folders;
};

// The non-empty folders of the request's directory element: absolute paths
// of at most 256 bytes, never cut.
RequestedFolders ReadFolders(CXmlDoc& request) {
    RequestedFolders result;
    request.ResetPos();
    if (request.FindElem("protocol") && request.FindChildElem("directory")) {
        request.IntoElem();
        while (request.FindChildElem()) {
            std::string path = Utf8ToAnsi(request.GetChildData());
            if (path.empty())
                continue;
            if (path.size() > MaxDirectoryLength || path.front() != '/')
                result.valid = false;
            std::string tag = ToLower(request.GetChildTagName());
            DirectorySettings& f = result.folders;
            for (auto [name, slot] : {std::pair{"mailstore", &f.mailstore},
                                      {"mailqueue", &f.mailqueue},
                                      {"netstore", &f.netstore},
                                      {"mailbackup", &f.mailbackup},
                                      {"logpath", &f.logpath}})
                if (tag == name)
                    *slot = path;
        }
    }
    request.ResetPos();
    return result;
}

// The banner of a save: the requested text, or the default for an empty one;
// nothing when the request does not name it.
std::optional<std::string> ReadBanner(CXmlDoc& request) {
    std::optional<std::string> banner;
    request.ResetPos();
    if (request.FindElem("protocol") && request.FindChildElem("parameter")) {
        request.IntoElem();
        if (request.FindChildElem("servicebanner")) {
            std::string text = Utf8ToAnsi(request.GetChildData());
            if (text.empty())
                text = GetServerNames().hostName + " " + ServerBranding().systemname.substr(0, 60);
            banner = text.substr(0, 128);
        }
    }
    request.ResetPos();
    return banner;
}

void ApplyFoldersAndBanner(DirectorySettings folders, const std::optional<std::string>& banner) {
    CheckStorePaths(folders);
    {
        CLockGuard guard(&SettingsLock());
        if (!folders.mailstore.empty())
            SetStoreFolder(folders.mailstore);
        if (!folders.netstore.empty())
            SetNetStoreFolder(folders.netstore);
        if (!folders.logpath.empty())
            SetLogFolder(folders.logpath);
        UpdateServerNames([&](ServerNames& names) {
            if (!folders.mailqueue.empty())
                names.queueFolder = folders.mailqueue;
            if (!folders.mailbackup.empty())
                names.backupFolder = folders.mailbackup;
            if (banner)
                names.serviceBanner = *banner;
        });
    }
    if (banner)
        for (CServiceSession* service : std::initializer_list<CServiceSession*>{
                 &SmtpListener(), &SecureSmtpListener(), &Pop3Listener(), &SecurePop3Listener(),
                 &ImapListener(), &SecureImapListener(), &FtpListener(), &SecureFtpListener()})
            service->SetServerName(*banner);
    ApplySmtpSettings();
    OpenLogFiles();
}

// Each setting within what the server and the web pages read it into.
bool AdvancedValuesValid(CXmlDoc& request) {
    return RequestValuesValid(request, {NumberRule("historylog", 0, 100),
                                        NumberRule("rotatelogsize", 0, 1),
                                        NumberRule("logsize", 0, MaxInt32),
                                        NumberRule("dnstype", 0, 1),
                                        {"dnsip", AdminValueForm::AddressList},
                                        NumberRule("lookuprootdns", 0, 1),
                                        NumberRule("dnscachetype", 0, 1),
                                        NumberRule("dnscachelen", 0, MaxInt32),
                                        NumberRule("dnscachetime", 0, MaxInt32),
                                        NumberRule("rbltype", 0, 1),
                                        NumberRule("rwltype", 0, 1),
                                        NumberRule("sessiontimeout", 0, MaxInt32),
                                        NumberRule("autosavetimespan", 0, MaxInt32),
                                        NumberRule("anonymous", 0, 1)});
}

} // namespace

void AdminGetAdvanced(AdminRequest& r) {
    CSystemConfig system;
    CAdminTable(&system, &r.request, &r.reply).GetSection("advanced");
    CompleteTemplates(r.reply);
    std::string ldap = StoreSectionMarkup(system, "ldapinfo");
    CPubMBoxConfig mailboxes;
    std::string publicMailboxes = StoreSectionMarkup(mailboxes, "pubmailbox");
    r.reply.ResetPos();
    if (r.reply.FindElem("protocol")) {
        while (r.reply.FindChildElem()) {
        }
        if (!ldap.empty())
            r.reply.AddChildSubDoc(HideSecrets(ldap, LdapSecrets));
        if (!publicMailboxes.empty())
            r.reply.AddChildSubDoc(publicMailboxes);
    }
    r.reply.ResetPos();
}

void AdminSaveAdvanced(AdminRequest& r) {
    RequestedFolders folders = ReadFolders(r.request);
    if (!folders.valid || !AdvancedValuesValid(r.request)) {
        ReplyResult(r.reply, false);
        return;
    }
    std::optional<std::string> banner = ReadBanner(r.request);
    CSystemConfig system;
    SaveLdapInfo(r.request, system);
    // The backup and registration elements of "parameter" belong to other pages; a
    // group of named settings keeps those the request leaves out.
    if (CAdminTable(&system, &r.request, &r.reply)
            .ReplaceSection("advanced",
                            {"directory", "parameter", "dnssetup", "rblsetup", "rwlsetup", "webmail"}))
        ApplyFoldersAndBanner(folders.folders, banner);
}

void AdminListMonitorRules(AdminRequest& r) {
    CMonitorConfig store;
    // The section-level fields of old files go; the rules stay. That old
    // rule is the system administrator's to drop.
    if (r.admin.IsSystem()) {
        CXmlDoc clear;
        clear.SetDoc("<protocol>\n<command></command>\n<cryptkey></cryptkey>\n<adminmailbox></adminmailbox>\n"
                     "<checkmailboxlist></checkmailboxlist>\n</protocol>\n");
        CXmlDoc ignored;
        CAdminTable(&store, &clear, &ignored).ReplaceSection("stakeout");
    }
    CAdminTable(&store, &r.request, &r.reply).GetRecord("stakeout");
}

void AdminListSignRules(AdminRequest& r) {
    CMonitorConfig store;
    CAdminTable table(&store, &r.request, &r.reply);
    table.EnsureSection("mailsign");
    table.GetRecord("mailsign");
}

namespace {

// Rule ids are the second the tool's dialog was confirmed; two rules added in
// one second get two ids.
void AddMailRule(AdminRequest& r, const char* table, const char* key) {
    CMonitorConfig store;
    AssignFreeId(store, table, key, r.request);
    CAdminTable rules(&store, &r.request, &r.reply);
    rules.EnsureSection(table);
    rules.AddRecord(table, key);
}

} // namespace

void AdminAddMonitorRule(AdminRequest& r) {
    AddMailRule(r, "stakeout", "monitorid");
}

void AdminAddSignRule(AdminRequest& r) {
    AddMailRule(r, "mailsign", "mailsignid");
}
