// The queue's bounded sets of delivery workers. Messages to process wait as
// a list of their paths; at most the configured number of workers take them
// one at a time, so a flood of messages or a slow peer never makes more
// threads, nor more messages in memory, than that. Messages a scan finds due
// have workers of their own, so new mail never keeps the retries waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

struct DeliveryJob {
    std::filesystem::path status, header, msg;
    // Lifts the waiting times (a message just stored, a published copy).
    bool immediate = true;
};

// What became of a message handed to the workers.
enum class DeliverySubmit {
    Taken,   // a worker takes it (or it waits in the list already)
    Waiting, // the list is full or the queue stops: it waits on disk for a scan
    NoThread // no worker runs and none could be started
};
// Hands a message to the workers (immediate jobs to those of new mail, the
// others to the scan's); a message already waiting is not added twice. Only
// Taken puts it in a worker's hands: otherwise the next scan takes it.
DeliverySubmit SubmitDelivery(const DeliveryJob& job);

// The first step of a stop: from now on no delivery starts. Messages handed
// over later, or waiting for a worker, stay in the queue for the next start.
void CloseDeliveries();
// Waits for every delivery worker and queue scan to end, until the deadline:
// a local delivery that runs finishes and records its result; no remote one
// starts, those talking to a host have their connections cut at once and
// are deferred, but one that sent its message whole waits for the reply
// until cutOff. The number of threads still running at the deadline.
size_t StopDeliveries(std::chrono::steady_clock::time_point cutOff,
                      std::chrono::steady_clock::time_point deadline);
// Deliveries start again (a start after a stop in the same process).
void OpenDeliveries();
bool DeliveriesClosed();

// The number of workers for new mail: the queue setting "deliverythreads"
// (smtpoption/option of system.cfg), 32 when it is not set, at most 100. The
// scan's workers are a quarter of that, at least 1. Set by every refresh of
// the delivery settings.
void SetDeliveryPoolSize(int configured);
size_t DeliveryPoolSize();
size_t ScanPoolSize();
// Workers running now in both sets (for tests and statistics).
size_t RunningDeliveryWorkers();
// Messages handed over and not taken by a worker yet.
size_t WaitingDeliveries();
