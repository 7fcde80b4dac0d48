// Services (module 102): their settings with their running state, saving the
// settings, and starting and stopping them as the host registered them.
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <set>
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

// The fields of a service record, each in the form the listeners use.
constexpr AdminValueRule ServiceFieldRules[] = {NumberRule("port", 1, 65535),
                                                {"bindip", AdminValueForm::BindAddress},
                                                NumberRule("autorun", 0, 1),
                                                NumberRule("action", -1, 1),
                                                NumberRule("maxconnectnum", 0, MaxInt32),
                                                NumberRule("timeout", 0, MaxInt32),
                                                NumberRule("control", 0, 2),
                                                {"accessip", AdminValueForm::AddressList},
                                                NumberRule("maxconnectsperip", 0, MaxInt32),
                                                NumberRule("ipconnectspermin", 0, MaxInt32),
                                                {"unlimitedip", AdminValueForm::AddressList}};

// The web and directory servers are outside programs that also listen on IPv6
// addresses; the server's own listeners bind IPv4 addresses only.
bool ListensOnIpv6(const std::string& service) {
    return service == "http" || service == "httpssl" || service == "ldap";
}

// The rule of a field of the service's record; nullopt for a field the record lacks.
std::optional<AdminValueRule> ServiceFieldRule(const std::string& service, const std::string& field) {
    for (AdminValueRule rule : ServiceFieldRules)
        if (field == rule.field) {
            if (field == "bindip" && ListensOnIpv6(service))
                rule.form = AdminValueForm::BindAnyFamily;
            return rule;
        }
    return std::nullopt;
}

// The children of the current service element: each a field of the record,
// holding text in the field's form.
bool ServiceFieldsValid(CXmlDoc& request, const std::string& service) {
    bool ok = true;
    request.IntoElem();
    while (ok && request.FindChildElem()) {
        std::optional<AdminValueRule> rule = ServiceFieldRule(service, request.GetChildTagName());
        ok = rule && IsValidAdminValue(*rule, request.GetChildData());
        request.IntoElem();
        ok = ok && !request.FindChildElem(); // a field holds text, never elements
        request.OutOfElem();
    }
    request.OutOfElem();
    return ok;
}

// No service is named twice, in any letter case: the store would keep only
// the last of two elements, while the checks and the starts would see both.
bool ServiceNamesDistinct(CXmlDoc& request) {
    std::set<std::string> named;
    bool ok = true;
    request.ResetPos();
    if (request.FindElem("protocol"))
        while (ok && request.FindChildElem()) {
            std::string name = ToLower(request.GetChildTagName());
            ok = name == "command" || name == "cryptkey" || named.insert(name).second;
        }
    request.ResetPos();
    return ok;
}

// Every element of the request is a service of the file with fields of its record.
bool ServiceValuesValid(CXmlDoc& request) {
    bool ok = ServiceNamesDistinct(request);
    request.ResetPos();
    if (request.FindElem("protocol"))
        while (ok && request.FindChildElem()) {
            std::string service = request.GetChildTagName();
            if (service != "command" && service != "cryptkey")
                ok = IsServiceName(service) && ServiceFieldsValid(request, service);
        }
    request.ResetPos();
    return ok;
}

struct ServiceBinding {
    std::string bindip;
    std::string port;
};

// Lays the address and port of every service element below the document's
// current one over bindings (names in lower case); the names it met go to met.
void ReadBindings(CXmlDoc& doc, std::map<std::string, ServiceBinding>& bindings, std::set<std::string>& met) {
    while (doc.FindChildElem()) {
        std::string name = ToLower(doc.GetChildTagName());
        if (name == "command" || name == "cryptkey")
            continue;
        met.insert(name);
        ServiceBinding& binding = bindings[name];
        doc.IntoElem();
        // As the store reads the file: names in any case, the later one winning.
        while (doc.FindChildElem()) {
            std::string field = ToLower(doc.GetChildTagName());
            if (field == "bindip")
                binding.bindip = doc.GetChildData();
            else if (field == "port")
                binding.port = doc.GetChildData();
        }
        doc.OutOfElem();
    }
}

bool ListensEverywhere(const std::string& bindip) {
    return bindip.empty() || bindip == "0.0.0.0" || bindip == "::";
}

// No service of the request would listen on a port another service listens on
// at the same address once the request is saved (a port of 0 stands for the
// service's own default).
bool ServicePortsDistinct(CXmlDoc& request, CServiceConfig& config) {
    std::map<std::string, ServiceBinding> bindings;
    std::set<std::string> stored, sent;
    CXmlDoc file(*config.GetDoc());
    file.ResetPos();
    if (file.FindElem("database") && file.FindChildElem("service") && file.IntoElem())
        ReadBindings(file, bindings, stored);
    request.ResetPos();
    if (request.FindElem("protocol"))
        ReadBindings(request, bindings, sent);
    request.ResetPos();
    for (auto a = bindings.begin(); a != bindings.end(); ++a)
        for (auto b = std::next(a); b != bindings.end(); ++b) {
            // A clash the file already had is not this request's.
            if (!sent.contains(a->first) && !sent.contains(b->first))
                continue;
            std::optional<int64_t> port = ParseWholeNumber(a->second.port);
            if (!port || *port == 0 || ParseWholeNumber(b->second.port) != port)
                continue;
            if (ListensEverywhere(a->second.bindip) || ListensEverywhere(b->second.bindip) ||
                ToLower(a->second.bindip) == ToLower(b->second.bindip))
                return false;
        }
    return true;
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
    if (!ServiceValuesValid(r.request))
        return ReplyResult(r.reply, false);
    CServiceConfig config;
    {
        CConfigEdit edit(config.GetPath());
        config.Load(true);
        if (!ServicePortsDistinct(r.request, config))
            return ReplyResult(r.reply, false);
        CAdminTable(&config, &r.request, &r.reply).MergeSection("service");
    }
    ForEachServiceAction(r.request, [](const RegisteredService& service, const std::string& action) {
        if (RequestNumber(action) != 1)
            return;
        StopService(service);
        StartService(service);
    });
}

void AdminControlServices(AdminRequest& r) {
    if (!ServiceNamesDistinct(r.request))
        return ReplyResult(r.reply, false);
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
