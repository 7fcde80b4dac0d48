// What the administration sees of the mail queue: the list of waiting
// messages, one message's text, and removal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct QueueListEntry {
    std::string id; // the status file's name
    uint32_t createtime = 0;
    uint32_t retrytime = 0;
    uint32_t mailsize = 0;
    std::string mailfrom;
    std::string rcptto; // joined with "; ", "; ..." when cut
    int32_t flag = 0;
};

// Whether the text is a queue id as the queue writer makes them
// ("time.random.thread,S=size"): the only names a request may pass on to a
// queue path.
bool IsQueueId(std::string_view id);

// Stops after the entry that had more than 300 before it: true (overfull) then.
bool ListQueueMessages(std::vector<QueueListEntry>& out);
// The queued header followed by the body; false for an invalid id or when
// both are missing or empty.
bool ReadQueueMessage(const std::string& id, std::string& text);
// Removes the message's status, header and body; without an id every queued
// message (work folders, the SMS queue and spools of sessions in progress
// stay). A message being delivered at that moment is left alone: false then,
// and false for an invalid or unknown id.
bool DeleteQueueMessage(const std::string& id);
