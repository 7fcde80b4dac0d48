// The queue's refresh of the process-wide settings, the queue folder and
// the queue and delivery counters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/locks.h"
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

struct QueueStatistics {
    uint32_t delaymailtotal = 0;
    uint32_t loopmailtotal = 0;
    uint32_t bouncemailtotal = 0;
    uint32_t filtermailtotal = 0;
};
struct DeliveryStatistics {
    uint32_t deliverytotal = 0;
    double deliverybytes = 0;
    uint32_t deliveryfailure = 0;
    uint32_t deliverylocaltotal = 0;
    double deliverylocalbytes = 0;
    uint32_t deliverylocalfailure = 0;
    uint32_t deliveryremotetotal = 0;
    double deliveryremotebytes = 0;
    uint32_t deliveryremotefailure = 0;
    uint32_t filtermailtotal = 0;
};
CCriticalLock& QueueStatisticsLock();
QueueStatistics GetQueueStatistics();
DeliveryStatistics GetDeliveryStatistics();
void ResetQueueStatistics();
void ResetDeliveryStatistics();
// Both sets of counters, and with reset set to 0 in the same lock hold.
void CopyQueueStatistics(QueueStatistics& queue, DeliveryStatistics& delivery, bool reset);
// Changes under the queue statistics lock.
void ChangeQueueStatistics(const std::function<void(QueueStatistics&, DeliveryStatistics&)>& change);
