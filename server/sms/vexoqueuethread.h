// The SMS queue worker: every pass opens and probes the GSM modem and makes
// one sending attempt for each queued message that is due. A message gets
// at most three attempts, a retry gap apart, within its expiry after
// creation; sent or given up, its file goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/systemconfig.h"
#include "common/threads.h"
#include "server/sms/smsmodemdevice.h"

// Seconds of the queue's schedule.
struct VexoQueueTimes {
    int pass = 25; // between passes
    int age = 27;  // a file younger than this waits for the next pass
    int retryGap = 120;
    int expiry = 600; // after creation a message is given up
    int maxAttempts = 3;
};
// The schedule; tests shorten it with ZQ_VEXO_QUEUE_TIMES="pass,age,gap,expiry".
VexoQueueTimes GetVexoQueueTimes();

// The SMS settings the last pass read.
struct SmsQueueSettings {
    SmsSettings sms;
    SmsModemSettings modem;
};
void LoadSmsQueueSettings();
SmsQueueSettings GetSmsQueueSettings();

// The device of the modem settings: "\\.\" + the interface, an absolute
// device path or "COMn", the n-th serial line.
SerialPortSettings MakeModemPortSettings(const SmsModemSettings& modem);

// Whether the settings let queued messages leave: the service is on, sends
// through the modem and has one configured.
bool SmsModemSendingEnabled(const SmsSettings& sms, const SmsModemSettings& modem);

// One attempt on one queue file: 0 the file is finished (sent or given
// up) and can be removed; 1 or -1 it stays.
int SendVexoQueueFile(const std::filesystem::path& path, CSmsModemDevice& device, std::int64_t now,
                      const VexoQueueTimes& times = GetVexoQueueTimes());

// One pass over the queue folder (what a deal thread does).
void RunVexoQueuePass(const CStopToken& stop);

// The worker: starts a pass every VexoQueueTimes::pass seconds unless one
// runs, while the VEXO listener runs.
void VexoQueueThread(const CStopToken& stop);
