// Queue threads and the processing of one queued message.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/threads.h"
#include "server/queue/store/queuestatus.h"

// The queue process: a scan every 27 seconds until stopped.
void QueueThread(const CStopToken& stop);
// Its start-up before the first scan: the queue's own (PrepareQueueAtStartup),
// then the temporaries that writes a kill cut off left in the mail store,
// which a record may name until the queue has completed its records.
void PrepareStoresAtStartup();
// The same, taking what is older than startedAt as left by an earlier run.
void PrepareStoresAtStartup(std::filesystem::file_time_type startedAt);
// Delivers every queued message now, on the calling thread, remote mail
// included though the server is offline (the scheduler's send task); the
// server's online state stays as it is for every other delivery.
void SendQueuedMailNow(const CStopToken& stop);
// Hands a message just stored to a delivery worker; false when none takes
// it (the next scan takes the message).
bool StartDeliveryThread(const std::filesystem::path& status, const std::filesystem::path& header,
                         const std::filesystem::path& msg);

void IncrementQueueWorkers();
void DecrementQueueWorkers();

// What a pass left of one queued message.
enum class PassResult {
    Finished, // its three files are removed before the claim on it is released
    Kept,     // for a later pass
    // Kept as well: the status file cannot be read yet, or it cannot be
    // parsed and the message went to the queue's corrupt folder.
    Unread,
};
// sendNow: remote recipients are tried though the server is offline.
PassResult ProcessQueuedMessage(const std::filesystem::path& status, const std::filesystem::path& header,
                                const std::filesystem::path& msg, bool immediate, bool sendNow = false);
bool SelectGoodRecipients(const std::vector<std::string>& good, std::vector<QueueRecipient>& recipients);
// Removes the status, header and msg files, in this order.
void RemoveQueuedMessage(const std::filesystem::path& status, const std::filesystem::path& header,
                         const std::filesystem::path& msg);
// Waits until no delivery thread or scan is running (for stop and tests).
bool WaitForQueueIdle(int timeoutMs);
