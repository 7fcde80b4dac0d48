#pragma once

// Branding texts of the suite, read once at start from "config/config.ini" (section "Config")
// under the program folder, with built-in defaults. Values longer than their width are cut.

#include <filesystem>
#include <string>

struct BrandingSettings {
    std::string systemname;  // width 128
    std::string version;     // width 32
    std::string companyname; // width 128
    std::string logobmp;     // width 128, bitmap file relative to the program folder
    std::string registerkey; // width 128, machine registry key of the server's own values
    std::string ldapbasedn;  // width 64
    std::string ldaprootdn;  // width 64
};

// The built-in defaults.
BrandingSettings DefaultBranding();

// The seven texts from programFolder/config/config.ini; the defaults when the file is missing.
BrandingSettings ReadBrandingFile(const std::filesystem::path& programFolder);

// Fills the process-wide branding from the program folder and makes sure the registry root
// exists. Called on the main thread before any service runs.
void LoadServerBranding(const std::filesystem::path& programFolder);
// The same for the process's program folder.
void LoadServerBranding();

// The process-wide branding; the defaults until LoadServerBranding ran.
const BrandingSettings& ServerBranding();
