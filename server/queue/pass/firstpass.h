// The checks a queued message meets once, on its first pass, before any
// recipient is tried: each step looks at the message and may end it, or
// make it wait for a later pass. What the steps write (copies of the
// message, notices, a conversion of the message itself) joins the pass's
// commits and goes out only when SettleFirstPass lets it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/systemconfig.h"
#include "server/queue/content/contentsettings.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/queuestatus.h"

enum class FirstPassState { Continue, Finished, Waiting };

// What the steps share: the message, its envelope and the settings copied
// once for the pass.
struct FirstPassMessage {
    const QueueStatus& status;
    std::vector<QueueRecipient>& recipients;
    std::filesystem::path header, msg;
    std::string bounceAddress;
    DeliverySettings delivery;
    std::string goodRecipients;
    AntiVirusSettings antiVirus;
    ContentCheckLists lists;
    FirstPassState state = FirstPassState::Continue;
    // A system filter rule discards or bounces the message; its copies
    // still wait for the content checks.
    bool filterEnded = false;
    // The addresses a system filter rule copies the message to, once the
    // content checks let it go.
    std::string filterCopies;
    // Copies of the message and its conversion: published only when the
    // content checks let the message go.
    CDeliveryCommit copies;
    // Notices and warnings about it: published unless the message waits.
    CDeliveryCommit notices;
    // Where the later steps read the message: its converted text, while the
    // conversion waits in copies.
    std::filesystem::path readHeader, readMsg;
};

// Copies the settings for one pass.
FirstPassMessage StartFirstPass(const QueueStatus& status, std::vector<QueueRecipient>& recipients,
                                const std::filesystem::path& header, const std::filesystem::path& msg);

// The steps, in the order the queue runs them. A step does nothing once an
// earlier one finished the message or made it wait.
void SystemFilterStep(FirstPassMessage& message);
// The later steps read the converted message (readHeader, readMsg).
void TnefStep(FirstPassMessage& message);
void AttachmentFilterStep(FirstPassMessage& message);
void VirusCheckStep(FirstPassMessage& message);
// The system filter rule's copies, of the checked (and converted) message.
void FilterCopyStep(FirstPassMessage& message);

using FirstPassStep = void (*)(FirstPassMessage& message);
inline constexpr FirstPassStep FirstPassTable[] = {SystemFilterStep, TnefStep, AttachmentFilterStep,
                                                   VirusCheckStep, FilterCopyStep};
// Runs the steps of the table above in its order.
void RunFirstPassSteps(FirstPassMessage& message);

// After the steps and the watch rules: discards what must never go out and
// gathers the rest into one commit for the caller to record and publish.
// A message that waits keeps nothing (its retry makes all again); one that
// a content check stopped keeps its notices only; one that the checks let
// go (or a filter rule ended after them) keeps its copies too.
CDeliveryCommit& SettleFirstPass(FirstPassMessage& message);
