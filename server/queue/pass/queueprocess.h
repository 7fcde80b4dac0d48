// Queue threads and the processing of one queued message.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/threads.h"
#include "server/queue/store/queuefiles.h"
#include "server/queue/store/queuestatus.h"

// What the queue process's start-up owes beside its own recovery.
struct QueueStartup {
    // The last run did not stop cleanly.
    bool afterUncleanStop = true;
    // Runs once the queue's records are complete, before the first scan (the
    // usage recount after an unclean stop); false when it ended early because
    // stopped answered true.
    std::function<bool(const std::function<bool()>& stopped)> afterRecovery;
    // Told once the whole start-up has run to its end.
    std::function<void()> done;
};
// The queue process: its start-up, then a scan every 27 seconds until
// stopped. The listeners are open meanwhile. A stop lets the start-up run
// on for a few seconds, then ends it between two messages (or mailboxes);
// the next start makes it again.
void QueueThread(const CStopToken& stop, const QueueStartup& startup = {});
// Its start-up before the first scan: the queue's own (PrepareQueueAtStartup),
// then the temporaries that writes a kill cut off left in the mail store,
// which a record may name until the queue has completed its records.
void PrepareStoresAtStartup();
// The same, taking what is older than startedAt as left by an earlier run.
// False when the options' stop ended it early (the store was not cleaned).
bool PrepareStoresAtStartup(std::filesystem::file_time_type startedAt,
                            const QueueRecoveryOptions& options = {});
// Delivers every queued message now, on the calling thread, remote mail
// included though the server is offline (the scheduler's send task); the
// server's online state stays as it is for every other delivery.
void SendQueuedMailNow(const CStopToken& stop);
// Hands a message just stored to a delivery worker. The next scan takes it
// when the workers' list is full or when no worker could be started; false
// only in the second case.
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
