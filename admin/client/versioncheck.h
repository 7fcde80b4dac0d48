#pragma once

// The check for a newer version of the tool: one HTTP GET of "/checklastversion.php" on the
// update server, and what its answer says.

#include <string>

inline constexpr const char* kUpdateHost = "update.zanthquorvel.com";
inline constexpr const char* kMakerSite = "https://www.zanthquorvel.com";

struct VersionAnswer {
    bool found = false;      // both "<lastversion>" markers present
    bool newer = false;      // the latest version is above the tool's
    std::string showVersion; // what to call it
    std::string description; // "<desc_LANGUAGE>"
};

// The whole answer (headers included) up to the server's close; "" on any failure.
std::string FetchVersionAnswer(const std::string& host, int port, const std::string& agent);
VersionAnswer ParseVersionAnswer(const std::string& answer, const std::string& language);
