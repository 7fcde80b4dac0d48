// A mailbox's own filter rules, applied by local delivery.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "server/queue/delivery/headercopy.h"
#include "server/queue/delivery/routing.h"
#include "server/queue/delivery/storedmail.h"
#include "server/queue/store/deliverycommit.h"

// Runs the account's rules (userinfo.dat of its home folder) on the message
// (the recipient's header copy and the msg file). Returns the delivery
// result when a rule consumed the message (discarded or bounced), else
// nothing with targetFolder set to the folder the message goes to. The
// rule's copies stored in personal mailboxes are added to stored.
std::optional<DeliveryResult> ApplyUserFilters(const DeliveryContext& context, const std::string& sender,
                                               const std::filesystem::path& home, CHeaderCopy& headerCopy,
                                               const std::filesystem::path& msg, uint64_t size,
                                               std::string& targetFolder, StoredMails& stored);

// A rule's folder as a folder of the mailbox: its components (separated by
// "/" or "\") plain names, or a public mailbox "@name". Empty when it is not.
std::string FilterTargetFolder(const std::string& folder);
