// The queue's bounded set of delivery workers. Messages to process wait as a
// list of their paths; at most the configured number of workers take them
// one at a time, so a flood of messages or a slow peer never makes more
// threads, nor more messages in memory, than that.
#pragma once

#include <cstddef>
#include <filesystem>

struct DeliveryJob {
    std::filesystem::path status, header, msg;
    // Lifts the waiting times (a message just stored, a published copy).
    bool immediate = true;
};

// Hands a message to the workers; a message already waiting is not added
// twice. False when the waiting list is full or no worker could be started:
// the next scan takes the message.
bool SubmitDelivery(const DeliveryJob& job);

// The number of workers: the queue setting "deliverythreads" (smtpoption/
// option of system.cfg), 16 when it is not set, at most 100. Set by every
// refresh of the delivery settings.
void SetDeliveryPoolSize(int configured);
size_t DeliveryPoolSize();
// Workers running now (for tests and statistics).
size_t RunningDeliveryWorkers();
// Messages handed over and not taken by a worker yet.
size_t WaitingDeliveries();
