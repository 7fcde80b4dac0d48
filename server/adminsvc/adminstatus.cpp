// The server's language, the DNS cache, the machine's status and the
// statistics report.
#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>
#include <fstream>

#include "common/branding.h"
#include "common/processsettings.h"
#include "common/registry.h"
#include "common/safepath.h"
#include "server/adminsvc/admincommandhandler.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminstats.h"
#include "server/dns/dnscache.h"
#include "server/foundation/serverstate.h"

std::string FormatMemorySize(std::uint64_t bytes) {
    if (bytes >= 1048576)
        return std::to_string(bytes >> 20) + "MB";
    if (bytes >= 1024)
        return std::to_string(bytes >> 10) + "KB";
    return std::to_string(bytes) + "B";
}

std::string FormatDiskSize(double bytes) {
    char text[64];
    if (bytes >= 1073741824.0)
        std::snprintf(text, sizeof text, "%.2fGB", bytes / 1073741824.0);
    else if (bytes >= 1048576.0)
        std::snprintf(text, sizeof text, "%.2fMB", bytes / 1048576.0);
    else if (bytes >= 1024.0)
        std::snprintf(text, sizeof text, "%.2fKB", bytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0fB", bytes);
    return text;
}

namespace {

// MemTotal and MemAvailable of /proc/meminfo, in bytes.
bool ReadMemory(std::uint64_t& total, std::uint64_t& available) {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kilobytes = 0;
    std::string unit;
    bool haveTotal = false, haveAvailable = false;
    while (meminfo >> key >> kilobytes >> unit) {
        if (key == "MemTotal:") {
            total = kilobytes * 1024;
            haveTotal = true;
        } else if (key == "MemAvailable:") {
            available = kilobytes * 1024;
            haveAvailable = true;
        }
    }
    return haveTotal && haveAvailable;
}

// A disk that cannot be queried counts as empty.
void ReadDisk(const std::filesystem::path& folder, double& total, double& free) {
    struct statvfs info {};
    total = free = 0;
    if (::statvfs(folder.c_str(), &info) != 0)
        return;
    total = static_cast<double>(info.f_frsize) * static_cast<double>(info.f_blocks);
    free = static_cast<double>(info.f_frsize) * static_cast<double>(info.f_bavail);
}

std::string Element(const char* name, const std::string& text) {
    return std::string("<") + name + ">" + text + "</" + name + ">";
}

} // namespace

bool CAdminCommandHandler::SetLanguage(CXmlDoc& request, CXmlDoc& reply) {
    std::string language = RequestField(request, "language");
    // The name chooses a file of the language folder.
    bool ok = IsPlainFileName(language) && language.size() <= 64;
    if (ok) {
        WriteRegistryString(ServerBranding().registerkey, "Language", language);
        UpdateServerNames([&](ServerNames& names) { names.languageName = language; });
    }
    ReplyResult(reply, ok);
    return ok;
}

bool CAdminCommandHandler::ClearDnsCache(CXmlDoc&, CXmlDoc& reply) {
    CDnsCacheConfig cache;
    bool ok = cache.Clear();
    ReplyResult(reply, ok);
    return ok;
}

bool CAdminCommandHandler::BuildSystemStatus(std::string& status) {
    std::uint64_t memoryTotal = 0, memoryFree = 0;
    if (!ReadMemory(memoryTotal, memoryFree)) {
        status.clear();
        return false;
    }
    double systemTotal, systemFree, storeTotal, storeFree;
    ReadDisk(GetProgramFolder(), systemTotal, systemFree);
    ReadDisk(GetStoreFolder(), storeTotal, storeFree);
    status = Element("memorytotal", FormatMemorySize(memoryTotal)) +
             Element("memoryfree", FormatMemorySize(memoryFree)) +
             Element("systemdisktotal", FormatDiskSize(systemTotal)) +
             Element("systemdiskfree", FormatDiskSize(systemFree)) +
             Element("mailstoredisktotal", FormatDiskSize(storeTotal)) +
             Element("mailstorediskfree", FormatDiskSize(storeFree));
    return true;
}

bool CAdminCommandHandler::GetStatistics(CXmlDoc&, CXmlDoc& reply) {
    std::string report = BuildStatisticsReport(false);
    reply.SetDoc("");
    if (report.empty()) {
        ReplyResult(reply, false);
        return false;
    }
    reply.AddElem("protocol");
    reply.AddChildElem("content");
    reply.IntoElem();
    reply.InsertChildSubDoc(report);
    reply.OutOfElem();
    return true;
}
