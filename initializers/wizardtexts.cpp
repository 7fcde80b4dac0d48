#include "initializers/wizardtexts.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <climits>
#include <map>

#include "common/accounts/domainconfig.h"
#include "common/accounts/passwords.h"
#include "common/branding.h"
#include "common/charconv.h"
#include "common/configkeys.h"
#include "common/processsettings.h"
#include "common/registry.h"
#include "common/safepath.h"
#include "common/netinfo.h"
#include "common/strutil.h"
#include "common/systemconfig.h"
#include "platform/profile.h"

namespace {

const std::map<int, const char*>& Messages() {
    static const std::map<int, const char*> table = {
        {101, "About(&A)..."},
        {102, "Mailbox name can not be empty!"},
        {103, "Password can not be empty!"},
        {105, "Password and confirm password must be the same!"},
        {106, "Initialize Wizard Tool"},
        {107, "Add new domain %s success."},
        {108, "Add new domain %s failure."},
        {109, "The domain %s has existed."},
        {110, "Add new mailbox %s@%s success."},
        {111, "Add new mailbox %s@%s failure."},
        {112, "The mailbox %s@%s has existed."},
        {113, "You can test the mailbox using Outlook Express, Edura, etc."},
        {114, "SMTP server: %s"},
        {115, "SMTP port: %s"},
        {116, "Enable SMTP authentication "},
        {117, "Disable SMTP authentication "},
        {118, "POP3 server: %s"},
        {119, "POP3 port: %s"},
        {120, "Webmail URL: http://%s:%s/ "},
        {121, "The domain %s didn't find."},
        {122, "The mailbox %s@%s didn't find."},
        {123, "Initializtion starting......"},
        {124, "Initializtion finish."},
        {125, "Initializtion winsocket error!"},
        {126, "Geting service config parameter occurs error!"},
        {127, "POP3 user: %s"},
        {128, "POP3 password: %s"},
        {129, "ADMIN server: %s"},
        {130, "ADMIN port: %s"},
        {131, "Connect %s server success!"},
        {132, "Connect %s server failure!"},
        {137, "The quota or number that all of mailbox in the domain have attached the domain limitation!"},
        // On this platform the other servers are found by the owner of the port.
        {138, "The SMTP port has been used by %s! \r\nDo you want to stop and disable the service?"},
        {139, "The LDAP port has been used by %s! \r\nDo you want to change the port value to 489?"},
        {140, "LDAP server: %s"},
        {141, "LDAP port: %s"},
        {142, "The %s service stop success!"},
        {143, "The %s service stop failure!"},
        {144, "The LDAP port has been changed to 489!"},
        {145, "The port %s is held by %s."},
        {146, "To undo: systemctl enable --now %s"},
        {147, "The LDAP server refused the root password of system.cfg!"},
        {148, "The port %s is held by this server's own %s."},
        {149, "The SMTP options of system.cfg could not be written!"},
        {150, "The domain name is invalid!"},
        {151, PasswordTooLongText},
    };
    return table;
}

std::filesystem::path OwnFolder() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0)
        return std::filesystem::path(std::string(path, static_cast<size_t>(n))).parent_path();
    return ReadRegistryString(DefaultBranding().registerkey, "ProgPath").substr(0, 128);
}

std::string ReadServiceBanner(const std::string& systemName) {
    CSystemConfig system;
    CXmlDoc& doc = *system.GetDoc();
    if (!FindConfigPath(doc, {"advanced", "parameter"}))
        return "";
    doc.ResetChildPos();
    if (!doc.FindChildElem("servicebanner"))
        return "";
    std::string banner = doc.GetChildData().substr(0, 128);
    return banner.empty() ? systemName : banner;
}

} // namespace

std::string LocalAddressOf(const std::string& hostName) {
    if (IsDottedIPv4(hostName))
        return hostName;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string address = "127.0.0.1";
    if (::getaddrinfo(hostName.c_str(), nullptr, &hints, &found) == 0 && found) {
        char text[INET_ADDRSTRLEN];
        auto* v4 = reinterpret_cast<sockaddr_in*>(found->ai_addr);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
            address = text;
    }
    if (found)
        ::freeaddrinfo(found);
    return address;
}

WizardSettings LoadWizardSettings(const std::filesystem::path& programFolder) {
    WizardSettings s;
    s.programFolder = programFolder.empty() ? OwnFolder() : programFolder;
    SetProgramFolder(s.programFolder);
    LoadServerBranding(s.programFolder);
    const BrandingSettings& branding = ServerBranding();
    s.systemName = branding.systemname.substr(0, 127);
    s.version = branding.version.substr(0, 31);
    s.companyName = branding.companyname.substr(0, 127);
    s.aboutBitmap = branding.logobmp.substr(0, 127);
    s.registryKey = branding.registerkey.substr(0, 127);
    s.wizardBitmap = platform::ReadProfileString(s.programFolder / "config" / "config.ini", "Config",
                                                 "inittoolbmp", "", 128);
    s.language = ReadRegistryString(s.registryKey, "Language").substr(0, 67);
    if (s.language.empty())
        s.language = "english";
    // The name comes from the key store: it may only pick a file of the language folder.
    if (auto file = SafeJoin(s.programFolder / "language", s.language + ".ini"))
        s.languageFile = *file;
    s.localHost = GetLocalHostName();
    s.localAddress = LocalAddressOf(s.localHost);
    CDomainConfig domains;
    SetPrimaryDomain(domains.GetPrimaryDomain().substr(0, 64));
    s.serviceBanner = ReadServiceBanner(s.systemName);
    return s;
}

std::string ReadWizardText(const WizardSettings& settings, std::string_view section, std::string_view key,
                           std::string_view defaultValue) {
    if (settings.languageFile.empty())
        return std::string(defaultValue);
    std::string value = platform::ReadProfileString(settings.languageFile, section, key, "\x01", 1024);
    return value == "\x01" ? std::string(defaultValue) : AnsiToUtf8(value);
}

std::string BuiltInMessage(int number) {
    auto it = Messages().find(number);
    return it == Messages().end() ? "" : it->second;
}

std::string LoadResultText(const WizardSettings& settings, int number) {
    return ReadWizardText(settings, "InitResult", std::to_string(number), BuiltInMessage(number));
}

std::string FormatMessage(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            if (next != args.end())
                out += *next++;
            ++i;
            continue;
        }
        out += format[i];
    }
    return out;
}
