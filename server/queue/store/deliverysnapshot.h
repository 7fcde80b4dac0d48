// The queue's refresh of the process-wide settings and the queue folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/systemconfig.h"

// Reads system.cfg and domain.cfg again and refreshes the delivery part of
// the process-wide settings snapshot, the folders, the primary domain and
// the local domain lists. The online flag is left alone: start-up and the
// scheduler own it. Always true. The pass's LoadDeliverySettings adds what
// the layers above keep of their own.
bool LoadQueueStoreSettings();

// The queue folder of the process (program folder + "queue" until set).
std::filesystem::path GetQueueFolder();
// The bounce address: the configured one, else the primary domain's postmaster.
std::string GetBounceAddress();

// Retry times with their defaults applied.
uint32_t RetryInterval(const DeliverySettings& settings);
uint32_t QueueKeepTime(const DeliverySettings& settings);
uint32_t MailSignKeepTime(const DeliverySettings& settings);
