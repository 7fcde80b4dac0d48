// Login sessions of the admin protocol, one file per session in the
// "sessions" folder of the program folder: "sess_" + key, holding the client
// address, "|", the time of last use, and on a second line the administrator.
// The folder is mode 0700 and its files 0600. The files are read once per
// program folder; after that the sessions are found in memory and every
// change is written through, so they survive a restart.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

class CAdminSessions {
  public:
    static constexpr std::time_t Lifetime = 1800;

    static std::filesystem::path Folder();
    // A new random key (32 lower-case hex digits); the file records the
    // address and the administrator.
    static std::string Create(const std::string& userName, const std::string& address);
    static bool Exists(const std::string& key);
    // The session exists, has not expired and belongs to this address.
    static bool IsValid(const std::string& key, const std::string& address);
    static bool Touch(const std::string& key);
    static bool Delete(const std::string& key);
    // The administrator recorded in the session ("" when none).
    static std::string GetUser(const std::string& key);
    // Keys are never used in a path unless they have the form Create makes.
    static bool IsWellFormedKey(const std::string& key);
    // Short, non-reversible tag of a key for log lines.
    static std::string LogTag(const std::string& key);
};
