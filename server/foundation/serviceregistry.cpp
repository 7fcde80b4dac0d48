#include "server/foundation/serviceregistry.h"

#include <mutex>
#include <utility>

#include "common/strutil.h"

namespace {

struct Registry {
    std::mutex lock;
    std::vector<RegisteredService> services;
    HostRoutines routines;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

HostRoutines CopyRoutines() {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.lock);
    return r.routines;
}

} // namespace

void RegisterService(RegisteredService service) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.lock);
    for (RegisteredService& entry : r.services)
        if (EqualsNoCase(entry.name, service.name)) {
            entry = std::move(service);
            return;
        }
    r.services.push_back(std::move(service));
}

std::vector<RegisteredService> RegisteredServices() {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.lock);
    return r.services;
}

std::optional<RegisteredService> FindRegisteredService(const std::string& name) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.lock);
    for (const RegisteredService& entry : r.services)
        if (EqualsNoCase(entry.name, name))
            return entry;
    return std::nullopt;
}

void ResetNightlyStatistics() {
    // Called outside the registry's lock: a service takes its own.
    for (const RegisteredService& service : RegisteredServices())
        if (service.resetNightly && service.statistics)
            service.statistics(true);
}

void SetHostRoutines(HostRoutines routines) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.lock);
    r.routines = std::move(routines);
}

void SuspendDirectoryServer() {
    if (auto suspend = CopyRoutines().suspendDirectory)
        suspend();
}

void ResumeDirectoryServer() {
    if (auto resume = CopyRoutines().resumeDirectory)
        resume();
}

bool ApplyServerCertificateToListeners() {
    auto apply = CopyRoutines().applyServerCertificate;
    return apply && apply();
}

std::string ListDialUpEntries() {
    auto list = CopyRoutines().dialUpEntries;
    return list ? list() : std::string();
}
