// Routing of an admitted admin request by module, code and sub-code. The
// module table lists every request; each later family of handlers fills its
// own entries.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/xmldoc.h"
#include "server/adminsvc/adminlogin.h"

struct AdminRequest {
    CXmlDoc& request;
    CXmlDoc& reply;
    int code;
    int subCode;
    // Whole reply text for large contents; emptied before dispatch.
    std::string& rawReply;
    const AdminIdentity& admin;
};

using AdminHandler = std::function<void(AdminRequest&)>;

// Who may run a request.
enum class AdminScope {
    System,  // system administrators only
    Domains, // domain administrators within their range
    List,    // everyone; list items outside a domain administrator's range are dropped
    Self,    // a domain administrator only on his own account
    Checked, // domain administrators when the entry's check passes
    Anyone,
};

// The objects a request names. The authorisation and the handlers both read
// them here, so the check and the action always see the same fields: the last
// occurrence of each.
struct AdminObjectName {
    std::string name;
    std::string domain; // empty: the primary domain
};
// The text of the last child of "protocol" with this name ("" when none).
std::string RequestField(CXmlDoc& request, std::string_view name);
// nameField and "domain".
AdminObjectName RequestObject(CXmlDoc& request, std::string_view nameField);
// The account of the "userid" mailbox name: split at its first "@".
AdminObjectName RequestMailbox(CXmlDoc& request);
// The "username" and "domain" of every account element under "parament".
std::vector<AdminObjectName> ParamentAccounts(CXmlDoc& request);

// The domains a request names (empty text = the primary domain).
using AdminDomainReader = std::function<std::vector<std::string>(CXmlDoc& request)>;

// Whether a domain administrator may run a request that names objects
// without a domain field (rules, public mailboxes).
using AdminRangeCheck = std::function<bool(CXmlDoc& request, const AdminIdentity& admin)>;
// Drops what lies outside a domain administrator's range from a list reply.
using AdminReplyFilter = std::function<void(CXmlDoc& reply, const AdminIdentity& admin)>;

struct AdminRequestEntry {
    int code;
    int subCode;          // ignored by modules that dispatch on the code alone
    AdminHandler handler; // empty while not built: answered as an invalid command
    AdminScope scope = AdminScope::System;
    AdminDomainReader domains = {};
    AdminRangeCheck check = {};   // scope Checked
    AdminReplyFilter filter = {}; // scope List; items by their domain fields when empty
};

struct AdminModule {
    int module;
    const char* logFormat; // nullptr: no log line
    bool bySubCode;
    std::vector<AdminRequestEntry> requests;
    // Runs before the request table (module-wide checks); true when it answered.
    std::function<bool(AdminRequest&)> before = {};
};

const std::vector<AdminModule>& AdminModuleTable();
const AdminModule* FindAdminModule(int module);
const AdminRequestEntry* FindAdminRequest(const AdminModule& module, int code, int subCode);

// Whether the administrator may run the request (domain administrators only
// within their range; anything not classified is refused).
bool IsAdminRequestAllowed(const AdminRequestEntry& entry, CXmlDoc& request, const AdminIdentity& admin);
// Drops list items whose domain lies outside the administrator's range.
void FilterAdminListReply(CXmlDoc& reply, const AdminIdentity& admin);

// False for a module that is not in the table.
bool DispatchAdminRequest(CXmlDoc& request, CXmlDoc& reply, int module, int code, int subCode,
                          std::string& rawReply, const AdminIdentity& admin);
