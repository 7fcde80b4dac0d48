#include "server/outside/outsideconfig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ldap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "common/configfile.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"

namespace fs = std::filesystem;

namespace {

using Replacements = std::vector<std::pair<std::string, std::string>>;

bool HasLineBreakOrControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Forward slashes, and refused (empty) when the path could break the line or
// the quotes it stands in.
std::string Slashed(const fs::path& path) {
    std::string text = ReplaceChar(path.string(), '\\', '/');
    if (HasLineBreakOrControl(text) || text.find('"') != std::string::npos)
        return {};
    return text;
}

std::string Plain(const fs::path& path) {
    std::string text = path.string();
    if (HasLineBreakOrControl(text) || text.find('"') != std::string::npos)
        return {};
    return text;
}

// Reads the template, replaces in order and writes the output. Every value
// was checked by the caller; an empty template writes nothing.
void Generate(const char* templateName, const char* outputName, const Replacements& values,
              bool privateFile) {
    fs::path folder = GetProgramFolder();
    std::string text = ReadFileText(folder / templateName);
    if (text.empty())
        return;
    for (const auto& [placeholder, value] : values)
        text = ReplaceAll(text, placeholder, value);
    fs::path output = folder / outputName;
    if (privateFile) {
        // The atomic write keeps the target's mode: make it private first.
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    WriteFileText(output, text, false);
}

std::string PlaceholderLines(std::string_view list, const char* directive, bool (*valid)(std::string_view)) {
    std::string lines;
    for (std::string& entry : SplitString(list, ";", true)) {
        TrimString(entry, TrimBoth, " \t");
        if (!entry.empty() && valid(entry))
            lines += std::string(directive) + " " + entry + "\r\n";
    }
    return lines;
}

bool IsWhiteListAddress(std::string_view entry) {
    // An address or a glob of one, as whitelist_from reads it.
    if (entry.find('@') == std::string_view::npos)
        return false;
    return std::all_of(entry.begin(), entry.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view(".-_+*?@=!#$%&'/^`{|}~").find(c) != std::string_view::npos;
    });
}

bool IsAccessEntry(std::string_view entry) {
    return IsAddressOrPrefix(entry);
}

std::string AdminMail(const ServerNames& names, const std::string& primary) {
    return names.bounceMailAddress.empty() ? "admin@" + primary : names.bounceMailAddress;
}

std::string LogTimeFormatForWeb() {
    // The same choice as the server's own log lines, without a blank or quote.
    const char* current = LogTimeFormat.load();
    std::string format = current ? current : "";
    if (format.empty() || format.find_first_of("\" \t\r\n") != std::string::npos)
        return "%Y/%m/%d-%H:%M:%S";
    return format;
}

Replacements WebServerValues(const ServiceSettings& settings, bool secure) {
    fs::path folder = GetProgramFolder();
    ServerNames names = GetServerNames();
    std::string primary = GetPrimaryDomain();
    fs::path logFolder = GetLogFolder();
    std::string block;
    MakeWebAccessBlock(settings, block);
    std::string bind = settings.bindip;
    if (ToLower(bind) == "0.0.0.0" || bind.empty())
        bind = "*";
    else if (!IsAddressOrPrefix(bind) || bind.back() == '.')
        bind = "127.0.0.1"; // not an address: never widen, never break the line
    std::string admin = AdminMail(names, primary);
    if (!IsWhiteListAddress(admin) || admin.find_first_of("*?") != std::string::npos)
        admin = "admin@" + (IsValidDomainName(primary) ? primary : std::string("localhost"));
    std::string serverName = IsValidDomainName(primary) ? "mail." + primary : "dorvex";
    Replacements values = {
        {"%SERVERROOT%", Slashed(folder / "http")},
        {"%WEBMAILDIR%", Slashed(folder / "webmail" / "www")},
        {"%ACCESSCONTROL%", block},
        {"%TIMEOUT%", std::to_string(static_cast<uint32_t>(settings.timeout))},
        {"%BINDADDR%", bind.find(':') != std::string::npos ? "[" + bind + "]" : bind},
        {"%BINDPORT%", std::to_string(static_cast<uint16_t>(settings.port))},
        {"%ADMINMAIL%", admin},
        {"%SERVERNAME%", serverName},
        {"%SYSTEMLOGFILE%", Slashed(logFolder / "error.log")},
        {"%HTTPLOGFILE%", Slashed(logFolder / (secure ? "webmailssl.log" : "webmail.log"))},
        {"%LOGFOMATSTRING%", LogTimeFormatForWeb()},
    };
    if (secure) {
        values.emplace_back("%SSLCERTFILE%", Plain(names.serverCertificateFile));
        values.emplace_back("%SSLKEYFILE%", Plain(names.serverKeyFile));
    }
    return values;
}

bool AllPathsUsable(const Replacements& values) {
    for (const char* name : {"%SERVERROOT%", "%WEBMAILDIR%", "%SYSTEMLOGFILE%", "%HTTPLOGFILE%"}) {
        for (const auto& [placeholder, value] : values)
            if (placeholder == name && value.empty())
                return false;
    }
    return true;
}

} // namespace

std::string MakeSaltedPasswordHash(std::string_view password, std::string_view salt) {
    std::string data(password);
    data += salt;
    auto digest = Sha1Digest(data);
    std::string raw(reinterpret_cast<const char*>(digest.data()), digest.size());
    raw += salt;
    return "{SSHA}" + EncodeBase64(raw);
}

bool IsSafeDistinguishedName(std::string_view dn) {
    if (dn.empty() || HasLineBreakOrControl(dn) || dn.find_first_of("\"\\") != std::string_view::npos)
        return false;
    std::string text(dn);
    LDAPDN parsed = nullptr;
    if (ldap_str2dn(text.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS)
        return false;
    ldap_dnfree(parsed);
    return true;
}

bool IsAddressOrPrefix(std::string_view entry) {
    if (entry.empty() || entry.size() > 64)
        return false;
    std::string text(entry);
    std::string bits;
    if (size_t slash = text.find('/'); slash != std::string::npos) {
        bits = text.substr(slash + 1);
        text.resize(slash);
        if (bits.empty() || bits.size() > 3 || !IsDigitsOrAllowed(bits))
            return false;
    }
    unsigned char buffer[16];
    if (text.find(':') != std::string::npos)
        return inet_pton(AF_INET6, text.c_str(), buffer) == 1 && (bits.empty() || std::stoi(bits) <= 128);
    if (!bits.empty() && std::stoi(bits) > 32)
        return false;
    // Whole addresses, or one to three leading octets ("10.", "192.168.1").
    if (text.back() == '.')
        text.pop_back();
    std::vector<std::string> octets = SplitString(text, ".");
    if (octets.empty() || octets.size() > 4 || (!bits.empty() && octets.size() != 4))
        return false;
    for (const std::string& octet : octets)
        if (octet.empty() || octet.size() > 3 || !IsDigitsOrAllowed(octet) || std::stoi(octet) > 255)
            return false;
    return true;
}

bool MakeWebAccessBlock(const ServiceSettings& settings, std::string& block) {
    std::vector<std::string> list;
    bool clean = true;
    for (std::string& entry : SplitString(settings.accessip, ";", true)) {
        TrimString(entry, TrimBoth, " \t");
        if (entry.empty())
            continue;
        if (IsAccessEntry(entry))
            list.push_back(entry);
        else
            clean = false;
    }
    std::string joined;
    for (const std::string& entry : list)
        joined += (joined.empty() ? "" : " ") + entry;
    if (settings.control == 1) {
        block = "    Order allow,deny\r\n    Allow from all\r\n";
        if (!joined.empty())
            block += "    Deny from " + joined + "\r\n";
    } else if (settings.control == 2) {
        block = "    Order deny,allow\r\n    Allow from " +
                (joined.empty() ? std::string("127.0.0") : joined) + "\r\n    Deny from all \r\n";
    } else {
        block = "    Order allow,deny\r\n    Allow from all\r\n";
    }
    return clean;
}

void WriteLdapServerConf(LdapSettings settings) {
    if (settings.rootpwd.empty())
        return;
    // Values that would break the file's syntax leave the old file in place.
    for (const auto& [name, dn] : {std::pair<const char*, const std::string&>{"base", settings.basedn},
                                   std::pair<const char*, const std::string&>{"root", settings.rootdn}}) {
        if (!IsSafeDistinguishedName(dn)) {
            WriteLog(SystemLog,
                     "Error: the LDAP %s DN \"%s\" is not valid; ldap/slapd.conf is kept as it was.", name,
                     MakeLogText(dn).c_str());
            return;
        }
    }
    std::string dir = Slashed(GetProgramFolder() / "ldap");
    if (dir.empty())
        return;
    // Password hashes serve binds only: no one but the entry itself (and the
    // root, whom no rule limits) reads them.
    std::string accessList = "access to attrs=userPassword by self read by anonymous auth by * none\r\n";
    accessList += settings.anonymous == 1 ? "access to *  by self read  by anonymous read by * read\r\n"
                                          : "access to *  by self read  by anonymous auth by * read\r\n";
    Generate("ldap/conf.tpl", "ldap/slapd.conf",
             {{"%DIR%", dir},
              {"%BASEDN%", settings.basedn},
              {"%ROOTDN%", settings.rootdn},
              {"%ROOTPW%", MakeSaltedPasswordHash(settings.rootpwd, RandomHex(4))},
              {"%ACCESSLIST%", accessList}},
             true);
}

void WriteWebServerConf(ServiceSettings settings) {
    Replacements values = WebServerValues(settings, false);
    if (AllPathsUsable(values))
        Generate("http/httpd.tpl", "http/httpd.conf", values, false);
}

void WriteSecureWebServerConf(ServiceSettings settings) {
    Replacements values = WebServerValues(settings, true);
    if (AllPathsUsable(values))
        Generate("http/httpsd.tpl", "http/httpsd.conf", values, false);
}

void WriteSpamRulesConf(std::string_view whiteList, std::string_view trustedList) {
    if (whiteList.empty() && trustedList.empty())
        return;
    Generate("SpamAssassin/ruleset/local.cf.tpl", "SpamAssassin/ruleset/local.cf",
             {{"%WHITE_LIST_FROM%", PlaceholderLines(whiteList, "whitelist_from", IsWhiteListAddress)},
              {"%TRUSTED_NETWORKS%", PlaceholderLines(trustedList, "trusted_networks", IsAccessEntry)}},
             false);
}

void WriteSpamBatch() {
    fs::path folder = GetProgramFolder();
    // Each line of the file is one argument: a path needs no quoting, only
    // no line break.
    std::string spamPath = Plain(folder / "SpamAssassin");
    std::string storePath = Slashed(GetStoreFolder());
    if (spamPath.empty() || storePath.empty())
        return;
    Generate("SpamAssassin/spam.tpl", "SpamAssassin/spam.bat",
             {{"%PROGSPAMPATH%", spamPath}, {"%MAILSTOREPATH%", storePath}}, false);
}

std::vector<std::string> SpamCheckCommand() {
    std::vector<std::string> words;
    for (std::string& line :
         SplitString(ReadFileText(GetProgramFolder() / "SpamAssassin" / "spam.bat"), "\n")) {
        TrimString(line, TrimRight, "\r");
        if (!line.empty() && line[0] != '#')
            words.push_back(line);
    }
    return words;
}
