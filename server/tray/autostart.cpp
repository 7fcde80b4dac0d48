#include "server/tray/autostart.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "common/branding.h"
#include "common/configfile.h"
#include "common/registry.h"

namespace {

std::filesystem::path ConfigHome() {
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    if (configured && *configured == '/')
        return configured;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config";
}

// One argument of an Exec line: quoted, with the characters the desktop
// entry format reserves inside quotes escaped, then escaped once more as a
// string value. Control characters cannot be carried at all.
bool QuoteExecArgument(const std::string& argument, std::string& quoted) {
    std::string inner;
    for (char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            inner += '\\';
        if (c == '%')
            inner += '%';
        inner += c;
    }
    quoted = "\"";
    for (char c : inner) {
        if (c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return true;
}

} // namespace

std::filesystem::path AutoStartEntryPath() {
    return ConfigHome() / "autostart" / "Zanth Quorvel.desktop";
}

bool WriteAutoStartEntry(const std::filesystem::path& executable) {
    std::string program;
    if (!QuoteExecArgument(executable.string(), program))
        return false;
    std::string name = ServerBranding().systemname;
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=" +
                       name +
                       "\n"
                       "Exec=" +
                       program +
                       " /alone\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n";
    std::error_code ec;
    std::filesystem::path entry = AutoStartEntryPath();
    std::filesystem::create_directories(entry.parent_path(), ec);
    return WriteFileText(entry, text, false);
}

void RemoveAutoStartEntry() {
    std::error_code ec;
    std::filesystem::remove(AutoStartEntryPath(), ec);
}

std::filesystem::path ServerExecutablePath() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0)
        return std::string(path, static_cast<size_t>(n));
    std::string folder = ReadRegistryString(ServerBranding().registerkey, "ProgPath");
    return std::filesystem::path(folder) / "Dorvex";
}
