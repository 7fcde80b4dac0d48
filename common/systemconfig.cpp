// The system.cfg store and the readers and writers of its non-SMTP sections.

#include "common/systemconfig.h"

#include "common/branding.h"
#include "common/charconv.h"
#include "common/configkeys.h"
#include "common/digests.h"
#include "common/netinfo.h"
#include "common/strutil.h"

namespace {

constexpr const char* kFileName = "system.cfg";

// Element data of the named child of the current element; added at the end when missing.
void SetChildValue(CXmlDoc& doc, const char* name, const std::string& value) {
    doc.ResetChildPos();
    while (doc.FindChildElem()) {
        if (ToLower(doc.GetChildTagName()) == name) {
            doc.SetChildData(value);
            return;
        }
    }
    doc.AddChildElem(name, value);
}

std::string CertificateSection(std::string_view name) {
    return "\r\n<certificateinfo>\r\n<activecertificatename>" + EscapeXmlValue(name, false) +
           "</activecertificatename>\r\n</certificateinfo>\r\n\r\n";
}

// Appends markup as the last element inside database.
void AppendToDatabase(CXmlDoc& doc, const std::string& markup) {
    doc.ResetPos();
    doc.FindElem("database");
    doc.IntoElem();
    doc.AddSubDocEx(markup, 0);
}

} // namespace

CSystemConfig::CSystemConfig() : CConfigFile(kFileName) {
    Load(false);
}

bool CSystemConfig::GetDialUpSettings(DialUpSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"internet"})) {
        CConfigKeys()
            .Int("onlinemode", out.onlinemode)
            .Int("useras", out.useras)
            .Int("useentryparams", out.useentryparams)
            .Text("rasline", out.rasline, 65)
            .Text("rasuser", out.rasuser, 65)
            .Text("raspassword", out.raspassword, 65, CConfigKeys::Base64)
            .Int("rasretrytimes", out.rasretrytimes)
            .ReadChildren(m_doc);
    }
    return true;
}

bool CSystemConfig::GetProxySettings(ProxySettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"internet"})) {
        CConfigKeys()
            .Int("useproxy", out.useproxy)
            .Int("userproxy", out.useproxy)
            .Int("proxytype", out.proxytype)
            .Text("proxyhost", out.proxyhost, 129)
            .Int("proxyport", out.proxyport)
            .Text("proxyuser", out.proxyuser, 65)
            .Text("proxypass", out.proxypass, 65, CConfigKeys::Base64)
            .ReadChildren(m_doc);
    }
    return true;
}

bool CSystemConfig::GetServiceBanner(ServiceBannerSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"advanced", "parameter"})) {
        CConfigKeys()
            .Text("servicebanner", out.servicebanner, 129, CConfigKeys::Utf8)
            .Text("reporttoaddr", out.reporttoaddr, 128, CConfigKeys::Utf8)
            .ReadChildren(m_doc);
    }
    return true;
}

bool CSystemConfig::GetLogSettings(LogSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"advanced", "parameter"})) {
        CConfigKeys()
            .Int("historylog", out.historylog)
            .Int("rotatelogsize", out.rotatelogsize)
            .Int("logsize", out.logsize)
            .ReadChildren(m_doc);
    }
    return true;
}

bool CSystemConfig::GetDirectories(DirectorySettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"advanced", "directory"})) {
        CConfigKeys()
            .Text("mailstore", out.mailstore, 257, CConfigKeys::Utf8)
            .Text("mailqueue", out.mailqueue, 257, CConfigKeys::Utf8)
            .Text("mailbackup", out.mailbackup, 257, CConfigKeys::Utf8)
            .Text("netstore", out.netstore, 257, CConfigKeys::Utf8)
            .Text("logpath", out.logpath, 257, CConfigKeys::Utf8)
            .ReadChildren(m_doc);
    }
    return true;
}

bool CSystemConfig::GetMailTemplates(MailTemplateSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"advanced", "mailtemplate"})) {
        CConfigKeys keys;
        auto pair = [&keys](const char* subject, const char* content, MailTemplate& mail) {
            keys.Text(subject, mail.subject, 0, CConfigKeys::Base64)
                .Text(content, mail.content, 0, CConfigKeys::Base64);
        };
        pair("congratulatesubject", "congratulatecontent", out.congratulation);
        pair("bouncesubject", "bouncecontent", out.bounce);
        pair("warningsubject", "warningcontent", out.warning);
        pair("viruswarningsubject", "viruswarningcontent", out.viruswarning);
        pair("filterwarningsubject", "filterwarningcontent", out.filterwarning);
        pair("signnotifysubject", "signnotifycontent", out.signnotify);
        pair("signrejectsubject", "signrejectcontent", out.signreject);
        keys.ReadChildren(m_doc);
    }
    return true;
}

bool CSystemConfig::GetDnsSettings(DnsSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"advanced", "dnssetup"})) {
        CConfigKeys()
            .Int("dnstype", out.dnstype)
            .List("dnsip", out.dnsip)
            .Int("lookuprootdns", out.lookuprootdns)
            .List("rootdns", out.rootdns)
            .Int("dnscachetype", out.dnscachetype)
            .Int("dnscachelen", out.dnscachelen)
            .Int("dnscachetime", out.dnscachetime)
            .ReadChildren(m_doc);
    }
    if (out.dnstype == 0 || out.dnsip.empty())
        out.dnsip = SplitString(GetSystemDnsServers(), ";", true);
    return true;
}

bool CSystemConfig::GetAntiVirusSettings(AntiVirusSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (!FindConfigPath(m_doc, {"antivirussetup"}))
        return true;
    out.scanmaxsize = 1024;
    out.antivirusnotify = 1;
    out.filterattachnotify = 1;
    out.filtermaxsize = 1024;
    CConfigKeys()
        .Int("active", out.active)
        .Int("extractattach", out.extractattach)
        .Int("scanmaxsize", out.scanmaxsize)
        .Int("waittimeout", out.waittimeout)
        .Int("usetype", out.usetype)
        .Int("action", out.action)
        .Int("antivirusnotify", out.antivirusnotify)
        .Int("filterattachnotify", out.filterattachnotify)
        .Int("notifysender", out.notifysender)
        .Int("notifyreceiver", out.notifyreceiver)
        .Int("notifypostmaster", out.notifypostmaster)
        .Int("attachfilter", out.attachfilter)
        .Int("maxattachnum", out.maxattachnum)
        .Int("filtermaxsize", out.filtermaxsize)
        .Text("nameapi", out.nameapi, 129, CConfigKeys::Utf8)
        .Text("apidllpath", out.apidllpath, 257, CConfigKeys::Utf8)
        .Text("name", out.name, 129, CConfigKeys::Utf8)
        .Text("exepath", out.exepath, 257, CConfigKeys::Utf8)
        .Text("commandline", out.commandline, 257)
        .Text("found", out.found, 129, CConfigKeys::Utf8)
        .Text("notfound", out.notfound, 129, CConfigKeys::Utf8)
        .ReadChildren(m_doc);
    return true;
}

bool CSystemConfig::GetMailBackupSettings(MailBackupSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"advanced", "parameter"})) {
        CConfigKeys()
            .Custom("enablebackup",
                    [&out](const std::string& value) {
                        out.enable = ConfigAtoi(value);
                        out.backupto = 0;
                    })
            .Custom("localbackupto",
                    [&out](const std::string& value) {
                        out.localbackup = 1;
                        out.localfolder = CutToWidth(Utf8ToAnsi(value), 129);
                    })
            .Custom("remotebackupto",
                    [&out](const std::string& value) {
                        out.remotebackup = 1;
                        out.remotefolder = CutToWidth(Utf8ToAnsi(value), 129);
                    })
            .ReadChildren(m_doc);
    }
    if (FindConfigPath(m_doc, {"backup", "mailbackup"})) {
        CConfigKeys()
            .Int("enablemailbackup", out.enable)
            .Int("enablebackup", out.enable)
            .Int("localbackup", out.localbackup)
            .Int("remotebackup", out.remotebackup)
            .Int("backupto", out.backupto)
            .Text("localbackupto", out.localfolder, 129, CConfigKeys::Utf8)
            .Text("remotebackupto", out.remotefolder, 129, CConfigKeys::Utf8)
            .Text("backuptofolder", out.foldername, 33, CConfigKeys::Utf8)
            .Int("subfolderbyaddress", out.subfolderbyaddress)
            .Int("subfolderbysendrecv", out.subfolderbysendrecv)
            .ReadChildren(m_doc);
    }
    return true;
}

bool CSystemConfig::GetDataBackupSettings(DataBackupSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"backup", "databackup"})) {
        CConfigKeys()
            .Int("enabledatabackup", out.enabledatabackup)
            .Int("backuptype", out.backuptype)
            .Text("backupfilename", out.backupfilename, 33, CConfigKeys::Utf8)
            .Int("intervaltime", out.intervaltime)
            .Int("lastbackuptime", out.lastbackuptime)
            .ReadChildren(m_doc);
    }
    return true;
}

bool CSystemConfig::SetLastBackupTime(const DataBackupSettings& settings) {
    if (!HasDatabase(m_doc))
        return false;
    CConfigEdit edit(GetPath());
    Load(true);
    if (!FindConfigPath(m_doc, {"backup", "databackup"}))
        return HasDatabase(m_doc);
    SetChildValue(m_doc, "lastbackuptime", std::to_string(settings.lastbackuptime));
    Save();
    return true;
}

namespace {

// Reads ldapinfo into out, filling empty values with defaults and writing those back into
// the document (a missing section is added whole). Returns whether the document changed.
bool ReadLdapInfo(CXmlDoc& doc, LdapSettings& out) {
    out = {};
    const BrandingSettings& branding = ServerBranding();
    // The root password of the local LDAP server must not be guessable.
    auto newPassword = [] { return RandomHex(16); };
    if (!FindConfigPath(doc, {"ldapinfo"})) {
        out.basedn = CutToWidth(branding.ldapbasedn, 65);
        out.rootdn = CutToWidth(branding.ldaprootdn, 65);
        out.anonymous = 0;
        out.rootpwd = newPassword();
        AppendToDatabase(doc, "\r\n<ldapinfo>\r\n<basedn>" + EscapeXmlValue(out.basedn, false) +
                                  "</basedn>\r\n<rootdn>" + EscapeXmlValue(out.rootdn, false) +
                                  "</rootdn>\r\n<anonymous>0</anonymous>\r\n<rootpwd>" + out.rootpwd +
                                  "</rootpwd>\r\n</ldapinfo>\r\n\r\n");
        return true;
    }
    bool changed = false;
    doc.ResetChildPos();
    while (doc.FindChildElem()) {
        std::string tag = ToLower(doc.GetChildTagName());
        std::string value = doc.GetChildData();
        std::string fallback;
        if (tag == "basedn") {
            out.basedn = CutToWidth(value.empty() ? (fallback = branding.ldapbasedn) : value, 65);
        } else if (tag == "rootdn") {
            out.rootdn = CutToWidth(value.empty() ? (fallback = branding.ldaprootdn) : value, 65);
        } else if (tag == "rootpwd") {
            out.rootpwd = CutToWidth(value.empty() ? (fallback = newPassword()) : value, 33);
        } else if (tag == "anonymous") {
            out.anonymous = value.empty() ? ConfigAtoi(fallback = "0") : ConfigAtoi(value);
        } else {
            continue;
        }
        if (!fallback.empty()) {
            doc.SetChildData(fallback);
            changed = true;
        }
    }
    return changed;
}

} // namespace

bool CSystemConfig::GetLdapInfo(LdapSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (!ReadLdapInfo(m_doc, out))
        return true;
    // Something has to be written: redo it on the newest file under the file's lock.
    CConfigEdit edit(GetPath());
    Load(true);
    if (!HasDatabase(m_doc))
        return true;
    if (ReadLdapInfo(m_doc, out))
        Save();
    return true;
}

bool CSystemConfig::GetActiveCertificateName(std::string& out) {
    out.clear();
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"certificateinfo"})) {
        CConfigKeys().Text("activecertificatename", out, 65).ReadChildren(m_doc);
        return true;
    }
    CConfigEdit edit(GetPath());
    Load(true);
    if (!HasDatabase(m_doc))
        return true;
    if (FindConfigPath(m_doc, {"certificateinfo"})) {
        CConfigKeys().Text("activecertificatename", out, 65).ReadChildren(m_doc);
        return true;
    }
    AppendToDatabase(m_doc, CertificateSection(""));
    Save();
    return true;
}

bool CSystemConfig::SetActiveCertificateName(std::string_view name) {
    if (!HasDatabase(m_doc))
        return false;
    CConfigEdit edit(GetPath());
    Load(true);
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"certificateinfo"}))
        SetChildValue(m_doc, "activecertificatename", std::string(name));
    else
        AppendToDatabase(m_doc, CertificateSection(name));
    Save();
    return true;
}

bool CSystemConfig::GetSmsSettings(SmsSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (FindConfigPath(m_doc, {"smssetup"})) {
        CConfigKeys()
            .Int("active", out.active)
            .Int("usetype", out.usetype)
            .Int("maximum", out.maximum)
            .Int("messagenum", out.maximum) // the name the admin tool writes
            .Text("mobile", out.mobile, 32)
            .Text("allowlist", out.allowlist)
            .Text("msgformat", out.msgformat, 0, CConfigKeys::Base64 | CConfigKeys::Utf8)
            .ReadChildren(m_doc);
    }
    return true;
}

bool CSystemConfig::GetSmsGateways(std::vector<SmsGatewayEntry>& out) {
    out.clear();
    if (!HasDatabase(m_doc))
        return false;
    if (!FindConfigPath(m_doc, {"smssetup"}))
        return true;
    m_doc.IntoElem();
    while (m_doc.FindElem("item")) {
        SmsGatewayEntry entry;
        CConfigKeys()
            .Text("isp", entry.isp, 65, CConfigKeys::Utf8)
            .Text("host", entry.host, 65)
            .IntOr("port", entry.port, 80)
            .Int("length", entry.length)
            .Text("user", entry.user, 65)
            .Text("pass", entry.pass, 65, CConfigKeys::Base64)
            .Text("servicefor", entry.servicefor, 65)
            .ReadChildren(m_doc);
        out.push_back(std::move(entry));
    }
    return true;
}

bool CSystemConfig::GetSmsModem(SmsModemSettings& out) {
    out = {};
    if (!HasDatabase(m_doc))
        return false;
    if (!FindConfigPath(m_doc, {"smssetup", "modem"}))
        return true;
    out.name = "GSMModem";
    const std::string prefix = "\\\\.\\";
    CConfigKeys()
        .Custom("interface",
                [&](const std::string& value) {
                    out.devicepath = CutToWidth(prefix + (value.empty() ? "COM1" : value), 131);
                })
        .IntOr("baudrate", out.baudrate, 9600)
        .IntOr("length", out.length, 70)
        .ReadChildren(m_doc);
    return true;
}
