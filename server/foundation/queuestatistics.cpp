#include "server/foundation/queuestatistics.h"

namespace {
QueueStatistics QueueCounters;
DeliveryStatistics DeliveryCounters;
} // namespace

CCriticalLock& QueueStatisticsLock() {
    // Never destroyed: threads still running at exit may take it.
    static auto* lock = new CCriticalLock;
    return *lock;
}

QueueStatistics GetQueueStatistics() {
    CLockGuard guard(QueueStatisticsLock());
    return QueueCounters;
}

DeliveryStatistics GetDeliveryStatistics() {
    CLockGuard guard(QueueStatisticsLock());
    return DeliveryCounters;
}

void ResetQueueStatistics() {
    CLockGuard guard(QueueStatisticsLock());
    QueueCounters = {};
}

void ResetDeliveryStatistics() {
    CLockGuard guard(QueueStatisticsLock());
    DeliveryCounters = {};
}

void CopyQueueStatistics(QueueStatistics& queue, DeliveryStatistics& delivery, bool reset) {
    CLockGuard guard(QueueStatisticsLock());
    queue = QueueCounters;
    delivery = DeliveryCounters;
    if (reset) {
        QueueCounters = {};
        DeliveryCounters = {};
    }
}

void ChangeQueueStatistics(const std::function<void(QueueStatistics&, DeliveryStatistics&)>& change) {
    CLockGuard guard(QueueStatisticsLock());
    change(QueueCounters, DeliveryCounters);
}
