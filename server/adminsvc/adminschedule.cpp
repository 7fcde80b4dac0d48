// The tables the scheduler's tasks read on every run: the scheduled tasks of
// scheduler.cfg, and the outside POP3 accounts and ETRN servers of
// gateway.cfg. Their passwords never leave the server.
#include <algorithm>
#include <string>

#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/admintable.h"
#include "server/adminsvc/adminvalues.h"
#include "server/scheduler/gatewayconfig.h"
#include "server/scheduler/schedulerconfig.h"

namespace {

struct TableInfo {
    const char* table;
    const char* key;
    const char* secret;            // nullptr: none
    bool (*valuesValid)(CXmlDoc&); // the fields of an add or a change, each in its form
};

bool TaskValuesValid(CXmlDoc& request) {
    return RequestValuesValid(request, {NumberRule("actiontime", 0, LatestTime), NumberRule("type", 0, 1),
                                        NumberRule("useras", 0, 1), NumberRule("closeras", 0, 1),
                                        NumberRule("enable", 0, 1), NumberRule("deaddays", 0, MaxInt32)});
}

bool Pop3AccountValuesValid(CXmlDoc& request) {
    return RequestValuesValid(request, {{"host", AdminValueForm::HostName},
                                        NumberRule("port", 1, 65535),
                                        NumberRule("timeout", 0, MaxInt32),
                                        NumberRule("maxmailsize", 0, MaxInt32),
                                        NumberRule("maxmailtotal", 0, MaxInt32),
                                        NumberRule("enable", 0, 1),
                                        NumberRule("savecopy", 0, 1),
                                        NumberRule("savedays", 0, MaxInt32),
                                        NumberRule("deliverytype", 0, 1),
                                        NumberRule("errordeal", 0, 1),
                                        NumberRule("autoreplace", 0, 1),
                                        NumberRule("usessl", 0, 1)});
}

bool EtrnServerValuesValid(CXmlDoc& request) {
    return RequestValuesValid(request, {{"host", AdminValueForm::HostName},
                                        NumberRule("timeout", 0, MaxInt32),
                                        NumberRule("enable", 0, 1),
                                        NumberRule("isauth", 0, 1)});
}

const TableInfo Tasks = {"scheduler", "name", nullptr, TaskValuesValid};
const TableInfo Pop3Accounts = {"pop3mail", "pop3id", "password", Pop3AccountValuesValid};
const TableInfo EtrnServers = {"etrn", "domain", "authpassword", EtrnServerValuesValid};

// The request's fields laid over the stored ones.
TableFields Overlay(TableFields fields, CXmlDoc& request) {
    ForEachRequestField(request, [&](const std::string& tag, const std::string& data) {
        if (tag == "command" || tag == "cryptkey")
            return;
        for (auto& [name, value] : fields)
            if (name == tag) {
                value = data;
                return;
            }
        fields.emplace_back(tag, data);
    });
    return fields;
}

// A task the scheduler can run as stored: a known action, and a repeating
// task with an interval (0 would run it on every pass).
bool IsValidTask(const TableFields& task) {
    std::string name = TableField(task, "name");
    std::string action = TableField(task, "action");
    // 32 characters, not bytes.
    auto characters = std::count_if(name.begin(), name.end(), [](char c) { return (c & 0xC0) != 0x80; });
    if (name.empty() || characters > 32)
        return false;
    if (action.size() != 1 || action[0] < '0' || action[0] > '5')
        return false;
    return RequestNumber(TableField(task, "type")) == 0 || RequestNumber(TableField(task, "actiontime")) > 0;
}

void HideSecret(const TableInfo& info, CXmlDoc& reply) {
    if (info.secret)
        HideReplySecrets(reply, {info.secret});
}

template <class Store> AdminHandler Get(const TableInfo& info) {
    return [&info](AdminRequest& r) {
        Store store;
        CAdminTable(&store, &r.request, &r.reply).GetRecord(info.table, info.key);
        HideSecret(info, r.reply);
    };
}

template <class Store> AdminHandler List(const TableInfo& info) {
    return [&info](AdminRequest& r) {
        Store store;
        CAdminTable(&store, &r.request, &r.reply).GetRecord(info.table);
        HideSecret(info, r.reply);
    };
}

template <class Store> AdminHandler Delete(const TableInfo& info) {
    return [&info](AdminRequest& r) {
        Store store;
        CAdminTable(&store, &r.request, &r.reply).DeleteRecord(info.table, info.key);
    };
}

template <class Store> AdminHandler Modify(const TableInfo& info) {
    return [&info](AdminRequest& r) {
        if (!info.valuesValid(r.request))
            return ReplyResult(r.reply, false);
        Store store;
        if (info.secret)
            DropPlaceholders(r.request, {info.secret});
        if (&info == &Tasks) {
            TableFields stored;
            if (ReadTableRecord(store, info.table, info.key, RequestField(r.request, info.key), stored) &&
                !IsValidTask(Overlay(stored, r.request))) {
                ReplyResult(r.reply, false);
                return;
            }
        }
        CAdminTable(&store, &r.request, &r.reply).ModifyRecord(info.table, info.key);
    };
}

// A first record also goes into a file whose table is still missing.
template <class Store> void AddRecord(const TableInfo& info, const char* keys, AdminRequest& r) {
    if (!info.valuesValid(r.request))
        return ReplyResult(r.reply, false);
    Store store;
    CAdminTable table(&store, &r.request, &r.reply);
    table.EnsureSection(info.table);
    table.AddRecord(info.table, keys);
}

void AddTask(AdminRequest& r) {
    if (!IsValidTask(Overlay({}, r.request))) {
        ReplyResult(r.reply, false);
        return;
    }
    AddRecord<CSchedulerConfig>(Tasks, Tasks.key, r);
}

void AddPop3Account(AdminRequest& r) {
    DropPlaceholders(r.request, {Pop3Accounts.secret});
    // The tool numbers new accounts by the second; the server keeps them apart.
    CGatewayConfig store;
    AssignFreeId(store, Pop3Accounts.table, Pop3Accounts.key, r.request);
    AddRecord<CGatewayConfig>(Pop3Accounts, "username|host", r);
}

void AddEtrnServer(AdminRequest& r) {
    DropPlaceholders(r.request, {EtrnServers.secret});
    AddRecord<CGatewayConfig>(EtrnServers, EtrnServers.key, r);
}

template <class Store> std::vector<AdminRequestEntry> Commands(const TableInfo& info, AdminHandler add) {
    return {{10, 0, std::move(add)},
            {11, 0, Delete<Store>(info)},
            {12, 0, Modify<Store>(info)},
            {13, 0, Get<Store>(info)},
            {15, 0, List<Store>(info)}};
}

} // namespace

std::vector<AdminRequestEntry> ScheduledTaskCommands() {
    return Commands<CSchedulerConfig>(Tasks, AddTask);
}

std::vector<AdminRequestEntry> Pop3AccountCommands() {
    return Commands<CGatewayConfig>(Pop3Accounts, AddPop3Account);
}

std::vector<AdminRequestEntry> EtrnServerCommands() {
    return Commands<CGatewayConfig>(EtrnServers, AddEtrnServer);
}
