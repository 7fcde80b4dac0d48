// The queue's settings refresh: the delivery settings, folders and local
// domains of the process-wide snapshot, and what
// the layers above keep of their own (worker pool, connections per host,
// content check lists, watch rules).
#pragma once

#include <cstdint>

#include "common/systemconfig.h"

// Always true. Called by every scan and by the admin service after it saves
// settings the queue reads.
bool LoadDeliverySettings();

// Retry times with their defaults applied.
uint32_t RetryInterval(const DeliverySettings& settings);
uint32_t QueueKeepTime(const DeliverySettings& settings);
uint32_t MailSignKeepTime(const DeliverySettings& settings);

// Makes each configured directory exist (the queue with its subfolders); a
// directory that cannot be made is cleared and reported to the system log.
void CheckStorePaths(DirectorySettings& directories);
