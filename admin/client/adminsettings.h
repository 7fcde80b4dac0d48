#pragma once

// What the tool keeps between runs and reads at start: the branding values of
// config/config.ini, its values in the key store (language, start-up dialog, last login and
// the last remote hosts), and, only when asked, the last password in a file of the user's
// own (mode 0600), never in the machine-wide store.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The tool's build version, sent with the login and compared by the version check.
inline constexpr const char* kAdminToolVersion = "4.50626";

struct AdminBranding {
    std::string systemname; // at most 127 characters each, version 31
    std::string version;
    std::string companyname;
    std::string logobmp; // relative to the tool folder
    std::string logoavi;
    std::string logoicon;    // as written
    std::string splashbmp;   // relative to the tool folder
    std::string registerkey; // machine key of the tool's values
};

AdminBranding DefaultAdminBranding();
AdminBranding ReadAdminBranding(const std::filesystem::path& toolFolder);
// A key of the section named by the language ("english", ...), at most width - 1 characters.
std::string ReadLanguageBranding(const std::filesystem::path& toolFolder, std::string_view language,
                                 std::string_view key, size_t width = 256);
// "_blank" in any case switches a link or page off.
bool IsBlankBranding(std::string_view value);

// One remote host of the Connect dialog's history.
struct HostHistoryEntry {
    std::string host;
    unsigned port = 6000;
};

// What the Connect dialog starts with.
struct ConnectSettings {
    std::string lastUser;
    std::string lastPassword; // from the user's own file
    bool savePassword = false;
    bool remoteHost = false;
    bool showAtStartup = false;
    std::vector<HostHistoryEntry> history; // "LastHost1".."LastHost5"; empty hosts kept as placeholders
};

ConnectSettings ReadConnectSettings(std::string_view key);
// "host:port" splits at the first ':'; a value without ':' is a host on port 6000.
HostHistoryEntry ParseHostHistoryValue(std::string_view value);
// After a successful login: host type, user, charset, the password file and, for a remote
// host, the history with this host first.
void StoreLogin(std::string_view key, bool remoteHost, std::string_view user, std::string_view password,
                bool savePassword, const std::vector<HostHistoryEntry>& history, std::string_view host,
                unsigned port);

// The user's own password file (~/.config/zanthquorvel/admin-password by default).
std::filesystem::path SavedPasswordFile();
