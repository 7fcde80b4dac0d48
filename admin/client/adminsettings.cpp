#include "admin/client/adminsettings.h"

#include <sys/stat.h>
#include <strings.h>

#include <system_error>

#include "common/charconv.h"
#include "common/digests.h"
#include "common/registry.h"
#include "platform/atomicwrite.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

fs::path BrandingFile(const fs::path& toolFolder) {
    return toolFolder / "config" / "config.ini";
}

std::string ReadPasswordFile() {
    std::error_code ec;
    const fs::path file = SavedPasswordFile();
    if (!fs::exists(file, ec))
        return {};
    std::string text;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        char buffer[256];
        size_t got = std::fread(buffer, 1, sizeof buffer, f);
        text.assign(buffer, got);
        std::fclose(f);
    }
    return text;
}

void WritePasswordFile(std::string_view value) {
    const fs::path file = SavedPasswordFile();
    std::error_code ec;
    if (value.empty()) {
        fs::remove(file, ec);
        return;
    }
    fs::create_directories(file.parent_path(), ec);
    ::chmod(file.parent_path().c_str(), 0700);
    platform::AtomicWriteOptions options;
    options.newFileMode = 0600;
    platform::WriteFileAtomically(file, value, options);
    ::chmod(file.c_str(), 0600);
}

} // namespace

AdminBranding DefaultAdminBranding() {
    AdminBranding branding;
    branding.systemname = "Quorvel Mail Server";
    branding.version = "4.5(Build 0626)";
    branding.companyname = "Vantrel Information Technologies Inc.";
    branding.registerkey = "SOFTWARE\\Zanth Quorvel\\Admin";
    return branding;
}

AdminBranding ReadAdminBranding(const fs::path& toolFolder) {
    AdminBranding branding = DefaultAdminBranding();
    const fs::path file = BrandingFile(toolFolder);
    std::error_code ec;
    if (!fs::exists(file, ec))
        return branding;
    auto read = [&](std::string& field, const char* key, size_t width) {
        field = platform::ReadProfileString(file, "Config", key, field, width);
    };
    read(branding.systemname, "systemname", 128);
    read(branding.version, "version", 32);
    read(branding.companyname, "companyname", 128);
    read(branding.logobmp, "logobmp", 128);
    read(branding.logoavi, "logoavi", 128);
    read(branding.logoicon, "logoicon", 128);
    read(branding.splashbmp, "splashbmp", 128);
    read(branding.registerkey, "registerkey", 128);
    return branding;
}

std::string ReadLanguageBranding(const fs::path& toolFolder, std::string_view language, std::string_view key,
                                 size_t width) {
    return platform::ReadProfileString(BrandingFile(toolFolder), language, key, "", width);
}

bool IsBlankBranding(std::string_view value) {
    return value.size() == 6 && ::strncasecmp(value.data(), "_blank", 6) == 0;
}

fs::path SavedPasswordFile() {
    return platform::RegistryHiveRoot(platform::RegistryHive::CurrentUser) / "admin-password";
}

HostHistoryEntry ParseHostHistoryValue(std::string_view value) {
    HostHistoryEntry entry;
    const size_t colon = value.find(':');
    entry.host = std::string(value.substr(0, colon));
    if (colon != std::string_view::npos)
        entry.port =
            static_cast<unsigned>(std::strtoul(std::string(value.substr(colon + 1)).c_str(), nullptr, 10));
    return entry;
}

ConnectSettings ReadConnectSettings(std::string_view key) {
    ConnectSettings settings;
    // Values left by an older tool are in the ANSI code page.
    const bool utf8 = ReadRegistryString(key, "Charset") == "utf-8";
    auto read = [&](const std::string& name) {
        std::string value = ReadRegistryString(key, name);
        return utf8 ? value : AnsiToUtf8(value);
    };
    settings.lastUser = read("LastUser");
    const std::string password = ReadPasswordFile();
    settings.savePassword = !password.empty();
    settings.lastPassword = DecodeBase64Value(password);
    for (int i = 1; i <= 5; ++i) {
        const std::string value = read("LastHost" + std::to_string(i));
        if (!value.empty())
            settings.history.push_back(ParseHostHistoryValue(value));
        else if (utf8)
            settings.history.push_back({});
    }
    settings.remoteHost = std::atoi(ReadRegistryString(key, "HostType").c_str()) == 1;
    settings.showAtStartup = ReadRegistryString(key, "ShowDilaog") == "1";
    return settings;
}

void StoreLogin(std::string_view key, bool remoteHost, std::string_view user, std::string_view password,
                bool savePassword, const std::vector<HostHistoryEntry>& history, std::string_view host,
                unsigned port) {
    WriteRegistryString(key, "HostType", remoteHost ? "1" : "0");
    WriteRegistryString(key, "LastUser", user);
    WriteRegistryString(key, "Charset", "utf-8");
    // An older tool's copy in the machine-wide store is removed.
    WriteRegistryString(key, "LastPwd", "");
    WritePasswordFile(savePassword ? EncodeBase64Value(password) : std::string());
    if (!remoteHost)
        return;
    const std::string first = host.find(':') != std::string_view::npos
                                  ? std::string(host)
                                  : std::string(host) + ":" + std::to_string(port);
    WriteRegistryString(key, "LastHost1", first);
    int number = 2;
    for (const HostHistoryEntry& entry : history) {
        if (number > 5)
            break;
        if (entry.port == port && entry.host.size() == host.size() &&
            ::strncasecmp(entry.host.c_str(), host.data(), host.size()) == 0)
            continue;
        if (!entry.host.empty())
            WriteRegistryString(key, "LastHost" + std::to_string(number),
                                entry.host + ":" + std::to_string(entry.port));
        ++number;
    }
}
