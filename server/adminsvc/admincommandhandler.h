// The admin commands on the server's files, queues and settings that do not
// fit the table commands. One object serves one request.
#pragma once

#include <cstdint>
#include <string>

#include "common/xmldoc.h"

class CAdminCommandHandler {
  public:
    virtual ~CAdminCommandHandler() = default;

    // Log files (module 117): names are bare file names of the log folder.
    bool GetLogFile(CXmlDoc& request, std::string& raw);
    bool ListLogFiles(CXmlDoc& request, std::string& raw);
    bool EmptyLogFile(CXmlDoc& request, CXmlDoc& reply);
    bool DeleteLogFile(CXmlDoc& request, CXmlDoc& reply);

    // Backups (module 115): names must come from the backup listing.
    bool BackupNow(CXmlDoc& request, CXmlDoc& reply);
    bool RestoreFromBackup(CXmlDoc& request, CXmlDoc& reply);
    bool DeleteBackup(CXmlDoc& request, CXmlDoc& reply);

    // The mail queue (module 120).
    bool ListMailQueue(CXmlDoc& request, CXmlDoc& reply);
    bool GetQueuedMessage(CXmlDoc& request, std::string& raw);
    bool DeleteQueuedMessage(CXmlDoc& request, CXmlDoc& reply);
    bool ClearMailQueue(CXmlDoc& request, CXmlDoc& reply);

    // The SMS queue (module 131).
    bool ListSmsQueue(CXmlDoc& request, CXmlDoc& reply);
    bool DeleteSmsQueueEntry(CXmlDoc& request, CXmlDoc& reply);
    bool ClearSmsQueue(CXmlDoc& request, CXmlDoc& reply);

    // Anti-virus and SMS set-up, the order of the filter rules: the save
    // commands report through their result, the reply is the dispatcher's.
    bool GetAntiVirusSetup(CXmlDoc& request, CXmlDoc& reply);
    bool SaveAntiVirusSetup(CXmlDoc& request, CXmlDoc& reply);
    bool GetSmsSetup(CXmlDoc& request, CXmlDoc& reply);
    bool SaveSmsSetup(CXmlDoc& request, CXmlDoc& reply);
    // The virus test mail (caught by the scanner) and the test short message.
    bool SendVirusTestMail(CXmlDoc& request, CXmlDoc& reply);
    bool SendTestSms(CXmlDoc& request, CXmlDoc& reply);
    bool SaveFilterOrder(CXmlDoc& request, CXmlDoc& reply);

    // Settings and status.
    bool SetLanguage(CXmlDoc& request, CXmlDoc& reply);
    bool ClearDnsCache(CXmlDoc& request, CXmlDoc& reply);
    bool BuildSystemStatus(std::string& status);
    bool GetStatistics(CXmlDoc& request, CXmlDoc& reply);
};

// Sizes in the system status: memory as whole MB, KB or B; disks with two
// decimals in GB, MB or KB, or whole bytes.
std::string FormatMemorySize(std::uint64_t bytes);
std::string FormatDiskSize(double bytes);
