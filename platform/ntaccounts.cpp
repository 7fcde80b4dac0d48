#include "platform/ntaccounts.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <strings.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon - start));
        if (colon == std::string::npos)
            return fields;
        start = colon + 1;
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::array<std::uint8_t, 16>> ParseHash(const std::string& text) {
    if (text.size() != 32)
        return std::nullopt;
    std::array<std::uint8_t, 16> hash{};
    for (std::size_t i = 0; i < 16; ++i) {
        int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        hash[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return hash;
}

} // namespace

bool NtAccount::IsDisabled() const {
    return flags.find('D') != std::string::npos;
}

bool NtAccount::IsNormalAccount() const {
    return flags.empty() || flags.find('U') != std::string::npos;
}

fs::path NtAccountDatabasePath() {
    if (const char* path = std::getenv("ZQ_NTACCOUNTS"); path && *path)
        return path;
    const char* etc = std::getenv("ZQ_ETC");
    return fs::path(etc && *etc ? etc : "/etc/zanthquorvel") / "smbpasswd";
}

std::string NtAccountDomainName() {
    if (const char* name = std::getenv("ZQ_NTDOMAIN"); name && *name)
        return name;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return "LOCALHOST";
    std::string name(host);
    name = name.substr(0, name.find('.'));
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

bool ReadNtAccounts(const fs::path& path, std::vector<NtAccount>& out) {
    out.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields = SplitFields(line);
        if (fields.size() < 4 || fields[0].empty())
            continue;
        NtAccount account;
        account.name = fields[0];
        account.uid = static_cast<std::uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
        account.ntHash = ParseHash(fields[3]);
        if (fields.size() > 4) {
            const std::string& fifth = fields[4];
            if (!fifth.empty() && fifth[0] == '[') {
                for (char c : fifth.substr(1, fifth.find(']') - 1))
                    if (c != ' ')
                        account.flags += c;
            } else {
                account.fullname = fifth; // the older layout keeps a full name here
            }
        }
        out.push_back(std::move(account));
    }
    return true;
}

std::optional<NtAccount> FindNtAccount(std::string_view name) {
    std::vector<NtAccount> accounts;
    if (name.empty() || !ReadNtAccounts(NtAccountDatabasePath(), accounts))
        return std::nullopt;
    for (NtAccount& account : accounts) {
        if (account.name.size() == name.size() &&
            ::strncasecmp(account.name.data(), name.data(), name.size()) == 0)
            return std::move(account);
    }
    return std::nullopt;
}

int NetUserEnum(std::string_view /*server*/, std::vector<NtAccount>& out) {
    out.clear();
    std::vector<NtAccount> accounts;
    if (!ReadNtAccounts(NtAccountDatabasePath(), accounts))
        return errno ? errno : ENOENT;
    for (NtAccount& account : accounts) {
        if (account.IsNormalAccount() && !account.IsDisabled())
            out.push_back(std::move(account));
    }
    return 0;
}
