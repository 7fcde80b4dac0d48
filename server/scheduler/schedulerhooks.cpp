#include "server/scheduler/schedulerhooks.h"

#include <mutex>

#include "server/foundation/logging.h"

namespace {

std::mutex& HooksLock() {
    static std::mutex lock;
    return lock;
}
std::function<bool(const std::string&, const std::string&)>& Remover() {
    static std::function<bool(const std::string&, const std::string&)> remover;
    return remover;
}
std::function<void()>& SmsReset() {
    static std::function<void()> reset;
    return reset;
}

template <typename T> T Copy(const T& value) {
    std::lock_guard lock(HooksLock());
    return value;
}

} // namespace

void SetAddressBookEntryRemover(std::function<bool(const std::string&, const std::string&)> remover) {
    std::lock_guard lock(HooksLock());
    Remover() = std::move(remover);
}

bool RemoveAddressBookEntry(const std::string& name, const std::string& domain) {
    auto remover = Copy(Remover());
    if (!remover) {
        WriteLog(SystemLog, "The address book is not available in this build: entry %s@%s kept.",
                 name.c_str(), domain.c_str());
        return false;
    }
    return remover(name, domain);
}

void SetSmsCounterReset(std::function<void()> reset) {
    std::lock_guard lock(HooksLock());
    SmsReset() = std::move(reset);
}

void ResetSmsServiceCounters() {
    auto reset = Copy(SmsReset());
    if (!reset) {
        WriteLog(SystemLog, "The SMS service is not available in this build: its counters were not reset.");
        return;
    }
    reset();
}
