// The queue and delivery counters of the process, changed by every layer
// of the queue and read by the admin service.
#pragma once

#include <cstdint>
#include <functional>

#include "common/locks.h"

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
