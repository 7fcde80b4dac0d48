// Services (module 102): their settings with their running state, saving the
// settings, and starting and stopping them through the host's routines.
#include <cstdio>
#include <functional>

#include "common/serviceconfig.h"
#include "common/strutil.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/admintable.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/host/ldapserver.h"
#include "server/host/listeners.h"
#include "server/host/webserver.h"

namespace {

struct ServiceEntry {
    const char* name;
    const char* label;
    RunningFlag flag;
    std::function<bool(ServiceSettings&)> start;
    std::function<bool()> stop;
};

ServiceEntry Listener(const char* name, const char* label, RunningFlag flag) {
    const ListenerSpec* spec = FindListener(name);
    if (!spec)
        return {name, label, flag, [](ServiceSettings&) { return false; }, [] { return false; }};
    return {name, spec->label, spec->flag,
            [spec](ServiceSettings& settings) { return CreateListener(*spec, settings); },
            [spec] { return CloseListener(*spec); }};
}

// The services in the order of the service list.
const std::vector<ServiceEntry>& ServiceTable() {
    static const std::vector<ServiceEntry> table = [] {
        std::vector<ServiceEntry> entries;
        entries.push_back(Listener("admin", "ADMIN", RunningFlag::Admin));
        entries.push_back(Listener("smtp", "SMTP", RunningFlag::Smtp));
        entries.push_back(Listener("smtpssl", "Secure SMTP", RunningFlag::SecureSmtp));
        entries.push_back(Listener("pop3", "POP3", RunningFlag::Pop3));
        entries.push_back(Listener("pop3ssl", "Secure POP3", RunningFlag::SecurePop3));
        entries.push_back(Listener("imap4", "IMAP4", RunningFlag::Imap));
        entries.push_back(Listener("imap4ssl", "Secure IMAP4", RunningFlag::SecureImap));
        entries.push_back(Listener("ftp", "FTP", RunningFlag::Ftp));
        entries.push_back(Listener("ftpssl", "Secure FTP", RunningFlag::SecureFtp));
        entries.push_back({"http", "HTTP", RunningFlag::Http,
                           [](ServiceSettings& s) { return StartHttpServer(s); }, StopHttpServer});
        entries.push_back({"httpssl", "Secure HTTP", RunningFlag::SecureHttp,
                           [](ServiceSettings& s) { return StartSecureHttpServer(s); },
                           StopSecureHttpServer});
        entries.push_back({"ldap", "LDAP", RunningFlag::LdapServer, StartLdapServer, StopLdapServer});
        entries.push_back(Listener("vexo", "VEXO", RunningFlag::Vexo));
        return entries;
    }();
    return table;
}

const ServiceEntry* FindService(const std::string& name) {
    std::string wanted = ToLower(name);
    for (const ServiceEntry& entry : ServiceTable())
        if (wanted == entry.name)
            return &entry;
    return nullptr;
}

void LogSystem(const std::string& line) {
    WriteLog(SystemLog, "%s", line.c_str());
}

void StopService(const ServiceEntry& service) {
    LogSystem(std::string(service.label) +
              (service.stop() ? " server stop success." : " server stop failure."));
}

void StartService(const ServiceEntry& service) {
    ServiceSettings settings;
    CServiceConfig config;
    if (!config.GetService(service.name, settings)) {
        std::string label = service.flag == RunningFlag::LdapServer ? "Ldap" : service.label;
        LogSystem("Get " + label + " server setup info failure.");
        return;
    }
    bool started = service.start(settings);
    char line[160];
    std::snprintf(line, sizeof line, "%s server (Port: %lu) start %s.", service.label,
                  static_cast<unsigned long>(settings.port), started ? "success" : "failure");
    LogSystem(line);
}

// Each service element of the request that holds an action, with its text.
void ForEachServiceAction(CXmlDoc& request,
                          const std::function<void(const ServiceEntry&, const std::string& action)>& visit) {
    std::vector<std::pair<const ServiceEntry*, std::string>> actions;
    request.ResetPos();
    if (request.FindElem("protocol"))
        while (request.FindChildElem()) {
            const ServiceEntry* service = FindService(request.GetChildTagName());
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
                actions.emplace_back(service, action);
        }
    request.ResetPos();
    // Run after the walk: a start or stop may take a while and must not hold the request's cursor.
    for (const auto& [service, action] : actions)
        visit(*service, action);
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
        const ServiceEntry* service = FindService(r.reply.GetChildTagName());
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
    CServiceConfig config;
    CAdminTable table(&config, &r.request, &r.reply);
    table.ReplaceSection("service");
    ForEachServiceAction(r.request, [](const ServiceEntry& service, const std::string& action) {
        if (RequestNumber(action) != 1)
            return;
        StopService(service);
        StartService(service);
    });
}

void AdminControlServices(AdminRequest& r) {
    ForEachServiceAction(r.request, [](const ServiceEntry& service, const std::string& action) {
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
