// Services (module 102): their settings with their running state, saving the
// settings, and starting and stopping them as the host registered them.
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include "common/serviceconfig.h"
#include "common/strutil.h"
#include "common/textchecks.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/admintable.h"
#include "server/adminsvc/adminvalues.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/serviceregistry.h"

namespace {

void LogSystem(const std::string& line) {
    WriteLog(SystemLog, "%s", line.c_str());
}

void StopService(const RegisteredService& service) {
    LogSystem(service.label + (service.stop() ? " server stop success." : " server stop failure."));
}

void StartService(const RegisteredService& service) {
    ServiceSettings settings;
    CServiceConfig config;
    if (!config.GetService(service.name, settings)) {
        std::string label = service.flag == RunningFlag::LdapServer ? "Ldap" : service.label;
        LogSystem("Get " + label + " server setup info failure.");
        return;
    }
    bool started = service.start(settings);
    char line[160];
    std::snprintf(line, sizeof line, "%s server (Port: %lu) start %s.", service.label.c_str(),
                  static_cast<unsigned long>(settings.port), started ? "success" : "failure");
    LogSystem(line);
}

// Each service element of the request that holds an action, with its text.
void ForEachServiceAction(
    CXmlDoc& request, const std::function<void(const RegisteredService&, const std::string& action)>& visit) {
    std::vector<std::pair<RegisteredService, std::string>> actions;
    request.ResetPos();
    if (request.FindElem("protocol"))
        while (request.FindChildElem()) {
            std::optional<RegisteredService> service = FindRegisteredService(request.GetChildTagName());
            if (!service)
                continue;
            request.IntoElem();
            std::string action;
            bool hasAction = false;
            while (request.FindChildElem("action")) {
                action = request.GetChildData();
                hasAction = true;
            }
            request.OutOfElem();
            if (hasAction)
                actions.emplace_back(std::move(*service), action);
        }
    request.ResetPos();
    // Run after the walk: a start or stop may take a while and must not hold the request's cursor.
    for (const auto& [service, action] : actions)
        visit(service, action);
}

// Every port the request gives a service fits a socket (0 stands for the service's default).
bool ServicePortsValid(CXmlDoc& request) {
    bool ok = true;
    request.ResetPos();
    if (request.FindElem("protocol"))
        while (request.FindChildElem()) {
            request.IntoElem();
            while (request.FindChildElem("port")) {
                std::optional<int64_t> port = ParseWholeNumber(request.GetChildData());
                ok = ok && port && *port >= 0 && *port <= 65535;
            }
            request.OutOfElem();
        }
    request.ResetPos();
    return ok;
}

} // namespace

void AdminListServices(AdminRequest& r) {
    CServiceConfig config;
    CAdminTable table(&config, &r.request, &r.reply);
    if (!table.GetSection("service"))
        return;
    RunningFlags running = CopyRunningFlags();
    r.reply.ResetPos();
    r.reply.FindElem("protocol");
    while (r.reply.FindChildElem()) {
        std::optional<RegisteredService> service = FindRegisteredService(r.reply.GetChildTagName());
        if (!service)
            continue;
        r.reply.IntoElem();
        r.reply.ResetChildPos();
        while (r.reply.FindChildElem()) {
        }
        r.reply.AddChildElem("status", running[static_cast<size_t>(service->flag)] ? "1" : "0");
        r.reply.OutOfElem();
    }
}

void AdminSaveServices(AdminRequest& r) {
    if (!ServicePortsValid(r.request))
        return ReplyResult(r.reply, false);
    CServiceConfig config;
    CAdminTable table(&config, &r.request, &r.reply);
    table.ReplaceSection("service");
    ForEachServiceAction(r.request, [](const RegisteredService& service, const std::string& action) {
        if (RequestNumber(action) != 1)
            return;
        StopService(service);
        StartService(service);
    });
}

void AdminControlServices(AdminRequest& r) {
    ForEachServiceAction(r.request, [](const RegisteredService& service, const std::string& action) {
        long long value = RequestNumber(action);
        if (value == -1)
            return;
        if (value == 0)
            StopService(service);
        else
            StartService(service);
    });
    ReplyResult(r.reply, true);
}
