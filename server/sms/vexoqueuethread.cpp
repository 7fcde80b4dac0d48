#include "server/sms/vexoqueuethread.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "common/strutil.h"
#include "platform/serialdevices.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/sms/vexoqueue.h"

namespace fs = std::filesystem;

namespace {

std::mutex SettingsMutex;
SmsQueueSettings CurrentSettings;

std::mutex DealMutex;
int DealThreads = 0;

void Log(const std::string& text) {
    WriteLog(VexoLog, "%s", text.c_str());
}

// Modification time of the file, in seconds; -1 when it is gone.
std::int64_t FileTime(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_mtime);
}

} // namespace

VexoQueueTimes GetVexoQueueTimes() {
    VexoQueueTimes times;
    if (const char* text = std::getenv("ZQ_VEXO_QUEUE_TIMES")) {
        auto parts = SplitString(text, ",");
        int* fields[] = {&times.pass, &times.age, &times.retryGap, &times.expiry};
        for (size_t i = 0; i < parts.size() && i < 4; ++i) {
            int value = std::atoi(parts[i].c_str());
            if (value > 0 || (i == 1 && parts[i] == "0"))
                *fields[i] = value;
        }
    }
    return times;
}

void LoadSmsQueueSettings() {
    SmsQueueSettings fresh;
    CSystemConfig config;
    config.GetSmsSettings(fresh.sms);
    config.GetSmsModem(fresh.modem);
    std::lock_guard guard(SettingsMutex);
    CurrentSettings = fresh;
}

SmsQueueSettings GetSmsQueueSettings() {
    std::lock_guard guard(SettingsMutex);
    return CurrentSettings;
}

SerialPortSettings MakeModemPortSettings(const SmsModemSettings& modem) {
    SerialPortSettings port;
    port.kind = 1;
    port.name = modem.name;
    // 0 stands for the defaults.
    port.length = modem.length == 0 ? 70 : modem.length;
    port.baudrate = modem.baudrate == 0 ? 9600 : modem.baudrate;
    port.path = SerialDevicePath(modem.devicepath);
    return port;
}

bool SmsModemSendingEnabled(const SmsSettings& sms, const SmsModemSettings& modem) {
    return sms.active != 0 && sms.usetype == 1 && !modem.devicepath.empty();
}

int SendVexoQueueFile(const fs::path& path, CSmsModemDevice& device, std::int64_t now,
                      const VexoQueueTimes& times) {
    CVexoQueueFile file(path);
    if (!file.Load()) {
        WriteLog(SystemLog, "%s", ("load vexo queue status file error! " + path.filename().string()).c_str());
        return -1;
    }
    VexoQueueStatus status;
    if (!file.ReadStatus(status, now)) {
        std::int64_t created = std::strtoll(path.filename().c_str(), nullptr, 10);
        if (now - created >= times.expiry) {
            Log("[QUEUE] give up unreadable message " + path.filename().string());
            return 0;
        }
        return -1;
    }
    if (status.times >= times.maxAttempts) {
        Log("[QUEUE] give up message to " + status.sendto + " after " + std::to_string(status.times) +
            " failed attempts, Queue ID: " + path.filename().string());
        return 0;
    }
    if (now - status.createtime >= times.expiry) {
        Log("[QUEUE] give up message to " + status.sendto +
            ", expired unsent, Queue ID: " + path.filename().string());
        return 0;
    }
    if (status.flag != 0 && now - status.retrytime < times.retryGap)
        return 1;
    if (!file.Save())
        return 1; // deleted meanwhile, or the disk refused: no attempt
    std::string error;
    bool sent = false;
    try {
        sent = device.SendMessage(status.sendto, status.content, error);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (sent) {
        Log("[QUEUE] send message to " + status.sendto + " successfully");
        return 0;
    }
    Log("[QUEUE] send message to " + status.sendto + " failed" + (error.empty() ? "" : " (" + error + ")"));
    file.MarkRetry(status);
    return 1;
}

void RunVexoQueuePass(const CStopToken& stop) {
    LoadSmsQueueSettings();
    const SmsQueueSettings settings = GetSmsQueueSettings();
    if (!SmsModemSendingEnabled(settings.sms, settings.modem))
        return;
    CSmsModemDevice device(MakeModemPortSettings(settings.modem));
    device.SetCancelCheck([&stop] { return stop.StopRequested(); });
    if (!device.Open()) {
        Log("[QUEUE] open device failed on " + device.Settings().path + " (" + device.GetError() + ")");
        return;
    }
    if (!device.CheckDevice()) {
        Log("[QUEUE] check device failed");
        device.Close();
        return;
    }
    if (!device.ResetDevice()) {
        Log("[QUEUE] reset device failed");
        device.Close();
        return;
    }
    const VexoQueueTimes times = GetVexoQueueTimes();
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const fs::path folder = VexoQueueFolder();
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.' && it->is_regular_file(ec))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (stop.StopRequested())
            break;
        const fs::path path = folder / name;
        std::int64_t written = FileTime(path);
        // A file still young may still be being written by its maker.
        if (written < 0 || now - written < times.age)
            continue;
        if (SendVexoQueueFile(path, device, static_cast<std::int64_t>(std::time(nullptr)), times) == 0) {
            std::error_code removeError;
            fs::remove(path, removeError);
        }
    }
    device.Close();
}

void VexoQueueThread(const CStopToken& stop) {
    while (!stop.StopRequested() && IsRunning(RunningFlag::Vexo)) {
        bool start = false;
        {
            std::lock_guard guard(DealMutex);
            if (DealThreads < 1) {
                ++DealThreads;
                start = true;
            }
        }
        if (start) {
            auto thread = StartThread([](const CStopToken& token) {
                try {
                    RunVexoQueuePass(token);
                } catch (...) {
                    Log("[QUEUE] queue pass ended by an exception");
                }
                std::lock_guard guard(DealMutex);
                DealThreads = std::max(0, DealThreads - 1);
            });
            if (thread) {
                VexoQueueThreads.Add(std::move(thread));
            } else {
                Log("unable to create queue deal thread. (#0.0.1)");
                std::lock_guard guard(DealMutex);
                DealThreads = std::max(0, DealThreads - 1);
            }
        }
        if (stop.WaitForStop(std::chrono::seconds(GetVexoQueueTimes().pass)))
            break;
    }
}
