// The checks a queued message meets once, on its first pass, before any
// recipient is tried: each step looks at the message and may end it, or
// make it wait for a later pass.
#pragma once

#include <filesystem>
#include <functional>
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
    // Moves a conversion of the message's own files into place; without it
    // (a collected message's work copy) the files are replaced at once.
    std::function<void(CDeliveryCommit& rewrite)> publishRewrite;
};

// Copies the settings for one pass.
FirstPassMessage StartFirstPass(const QueueStatus& status, std::vector<QueueRecipient>& recipients,
                                const std::filesystem::path& header, const std::filesystem::path& msg);

// The steps, in the order the queue runs them. A step does nothing once an
// earlier one finished the message or made it wait.
void SystemFilterStep(FirstPassMessage& message);
// The converted message goes through publishRewrite before the later steps read it.
void TnefStep(FirstPassMessage& message);
void AttachmentFilterStep(FirstPassMessage& message);
void VirusCheckStep(FirstPassMessage& message);

using FirstPassStep = void (*)(FirstPassMessage& message);
inline constexpr FirstPassStep FirstPassTable[] = {SystemFilterStep, TnefStep, AttachmentFilterStep,
                                                   VirusCheckStep};
// Runs the steps of the table above in its order.
void RunFirstPassSteps(FirstPassMessage& message);
