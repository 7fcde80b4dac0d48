#include "common/branding.h"

#include "common/processsettings.h"
#include "common/registry.h"
#include "platform/profile.h"

#include <system_error>

namespace {

BrandingSettings& Branding() {
    static BrandingSettings branding = DefaultBranding();
    return branding;
}

} // namespace

BrandingSettings DefaultBranding() {
    return BrandingSettings{
        .systemname = "Quorvel Mail Server",
        .version = "4.5(Build 0626)",
        .companyname = "Zanth Quorvel",
        .logobmp = "",
        .registerkey = "SOFTWARE\\Zanth Quorvel\\Server",
        .ldapbasedn = "o=zanthquorvel",
        .ldaprootdn = "o=zanthquorvel",
    };
}

BrandingSettings ReadBrandingFile(const std::filesystem::path& programFolder) {
    BrandingSettings branding = DefaultBranding();
    std::filesystem::path file = programFolder / "config" / "config.ini";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return branding;
    auto read = [&](std::string& field, const char* key, std::size_t width) {
        field = platform::ReadProfileString(file, "Config", key, field, width);
    };
    read(branding.systemname, "systemname", 128);
    read(branding.version, "version", 32);
    read(branding.companyname, "companyname", 128);
    read(branding.logobmp, "logobmp", 128);
    read(branding.registerkey, "registerkey", 128);
    read(branding.ldapbasedn, "ldapbasedn", 64);
    read(branding.ldaprootdn, "ldaprootdn", 64);
    return branding;
}

void LoadServerBranding(const std::filesystem::path& programFolder) {
    Branding() = ReadBrandingFile(programFolder);
    EnsureRegistryKey(Branding().registerkey);
}

void LoadServerBranding() {
    LoadServerBranding(GetProgramFolder());
}

const BrandingSettings& ServerBranding() {
    return Branding();
}
