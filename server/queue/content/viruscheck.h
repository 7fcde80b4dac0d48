// The virus check of queued messages: each part written into a fresh part
// folder under the queue's temp folder, archives unpacked there, and the
// folder judged by the configured scanner back-end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/systemconfig.h"
#include "server/queue/content/virusscanner.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/queuestatus.h"

// ScanVirus when a virus was reported (logged and warned: the message is to
// be dropped), ScanFailed when no scan could be made (logged: the message
// waits for a later pass), ScanClean otherwise.
int CheckMessageForVirus(const DeliveryContext& context, const AntiVirusSettings& settings,
                         const std::string& bounceAddress, const std::string& sender,
                         const std::vector<QueueRecipient>& recipients, const std::filesystem::path& header,
                         const std::filesystem::path& body);

// Writes the part folder, runs the back-end, removes the folder.
int ScanMessageParts(const std::filesystem::path& header, const std::filesystem::path& body,
                     const AntiVirusSettings& settings, std::string& logText, std::string& report);

// Unpacks one part file (zip or rar) into the folder named after it, with
// the dot of its extension made "_"; limits on entries and size keep an
// archive bomb out.
bool ExtractArchiveAttachment(const std::filesystem::path& archive, std::vector<std::filesystem::path>& files,
                              int& entryCount);

// 0 when the configured scanner catches the built-in test virus and passes
// the same message without it, -1 otherwise; reason then tells why, when
// the administrator can mend it.
int SendVirusTestMail(std::string* reason = nullptr);
