// Administrators (module 126), the password change (124.14) and the NT
// accounts of a Windows domain (104.11.20).
#include "common/accounts/adminuserconfig.h"
#include "common/accounts/ntlm.h"
#include "common/accounts/passwords.h"
#include "common/strutil.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/adminsvc/adminvalues.h"

namespace {

// Overlays the request's fields on the record. A password left out or sent
// back as the placeholder keeps the stored one.
void OverlayAdminFields(CXmlDoc& request, AdminUserRecord& record) {
    ForEachRequestField(request, [&](const std::string& tag, const std::string& data) {
        if (tag == "username")
            record.username = data; // a longer name is refused, never cut to another one
        else if (tag == "password" && data != AdminSecretPlaceholder)
            record.password = data;
        else if (tag == "description")
            record.description = data.substr(0, 256);
        else if (tag == "usertype")
            record.usertype = static_cast<int>(RequestNumber(data));
        else if (tag == "adminrange")
            record.adminrange = data;
    });
}

// A password one can type at the login: not empty, not blanks alone, and
// within the width the store keeps.
bool IsUsablePassword(const std::string& password) {
    return password.find_first_not_of(" \t") != std::string::npos && IsStorablePassword(password);
}

// A system administrator, or a domain administrator with at least one domain.
bool IsValidAdminKind(CXmlDoc& request, const AdminUserRecord& record) {
    if (!RequestNumbersInRange(request, {{"usertype", 0, 1}}))
        return false;
    if (record.usertype == 0)
        return true;
    for (std::string& entry : SplitString(record.adminrange, ";", true)) {
        TrimString(entry, TrimBoth, " \t");
        if (!entry.empty())
            return true;
    }
    return false;
}

// The system administrators of adminuser.cfg.
int CountSystemAdmins(CAdminUserConfig& store) {
    std::string markup;
    if (!store.ListAdminUsers(markup))
        return 0;
    CXmlDoc doc;
    doc.SetDoc(markup);
    doc.ResetPos();
    int count = 0;
    if (doc.FindElem())
        while (doc.FindChildElem("item")) {
            doc.IntoElem();
            if (!doc.FindChildElem("usertype") || RequestNumber(doc.GetChildData()) == 0)
                ++count;
            doc.OutOfElem();
        }
    return count;
}

bool IsSystemAdmin(CAdminUserConfig& store, const std::string& name) {
    AdminUserRecord record;
    return store.GetAdminUser(name, record) && record.usertype == 0;
}

} // namespace

void AdminAddAdminUser(AdminRequest& r) {
    if (SendsStoredPasswordForm(r.request, "password"))
        return ReplyResult(r.reply, false);
    AdminUserRecord record;
    OverlayAdminFields(r.request, record);
    CAdminUserConfig store;
    // Without a password nobody could log in as him, or anybody could.
    ReplyResult(r.reply, IsValidNewName(record.username) && IsUsablePassword(record.password) &&
                             IsValidAdminKind(r.request, record) && store.AddAdminUser(record));
}

void AdminModifyAdminUser(AdminRequest& r) {
    if (SendsStoredPasswordForm(r.request, "password"))
        return ReplyResult(r.reply, false);
    CAdminUserConfig store;
    AdminUserRecord record;
    std::string name = RequestField(r.request, "username");
    if (name.empty() || !store.GetAdminUser(name, record)) {
        ReplyResult(r.reply, false);
        return;
    }
    OverlayAdminFields(r.request, record);
    // The last system administrator keeps his rights.
    if (record.usertype != 0 && IsSystemAdmin(store, name) && CountSystemAdmins(store) <= 1) {
        ReplyResult(r.reply, false);
        return;
    }
    ReplyResult(r.reply, IsUsablePassword(record.password) && IsValidAdminKind(r.request, record) &&
                             store.ModifyAdminUser(record));
}

void AdminDeleteAdminUser(AdminRequest& r) {
    CAdminUserConfig store;
    bool any = false, ok = true;
    ForEachRequestField(r.request, [&](const std::string& tag, const std::string& data) {
        any = true;
        if (tag != "username" || data.empty())
            return;
        // The last system administrator is never deleted: nobody could log in to replace him.
        if (IsSystemAdmin(store, data) && CountSystemAdmins(store) <= 1) {
            ok = false;
            return;
        }
        AdminUserRecord existing;
        if (store.GetAdminUser(data, existing) && !store.DeleteAdminUser(data))
            ok = false; // the file could not be saved
    });
    ReplyResult(r.reply, any && ok);
}

void AdminGetAdminUser(AdminRequest& r) {
    std::string name = RequestField(r.request, "username");
    CAdminUserConfig store;
    AdminUserRecord record;
    if (name.empty() || !store.GetAdminUser(name, record)) {
        ReplyResult(r.reply, false);
        return;
    }
    ReplyResult(r.reply, true);
    r.reply.AddChildElem("username", record.username);
    r.reply.AddChildElem("password", AdminSecretPlaceholder);
    r.reply.AddChildElem("description", record.description);
    r.reply.AddChildElem("usertype", std::to_string(static_cast<unsigned>(record.usertype)));
    r.reply.AddChildElem("adminrange", record.adminrange);
}

void AdminListAdminUsers(AdminRequest& r) {
    CAdminUserConfig store;
    std::string markup;
    if (store.ListAdminUsers(markup))
        ReplyTable(r.reply, HideSecrets(markup, {"password"}));
}

void AdminChangePassword(AdminRequest& r) {
    if (SendsStoredPasswordForm(r.request, "newpassword"))
        return ReplyResult(r.reply, false);
    std::string user, oldPassword, newPassword;
    ForEachRequestField(r.request, [&](const std::string& tag, const std::string& data) {
        std::string name = ToLower(tag);
        if (name == "username")
            user = data;
        else if (name == "oldpassword")
            oldPassword = data;
        else if (name == "newpassword")
            newPassword = data;
    });
    CAdminUserConfig store;
    AdminUserRecord record;
    // An old password over the limit is refused, never cut to its first characters.
    bool ok = store.GetAdminUser(user, record) && oldPassword.size() <= MaxPasswordLength &&
              VerifyPassword(oldPassword, record.password);
    if (ok) {
        // A longer password would be stored cut and never work.
        record.password = newPassword;
        ok = IsUsablePassword(newPassword) && store.ModifyAdminUser(record);
    }
    ReplyResult(r.reply, ok);
}

void AdminListNtUsers(AdminRequest& r) {
    std::string domain = RequestField(r.request, "ntdomain").substr(0, 64);
    if (domain.empty()) {
        ReplyResult(r.reply, false);
        return;
    }
    std::string server = domain.starts_with("\\\\") ? domain : "\\\\" + domain;
    std::vector<NtUserRecord> users;
    bool listed = EnumerateNtUsers(server.c_str(), users);
    ReplyResult(r.reply, true);
    if (!listed)
        return;
    std::string markup = "<ntuser>\r\n";
    for (const NtUserRecord& user : users)
        markup += "<item>\r\n<name>" + EscapeXmlValue(user.name, false) + "</name>\r\n<fullname>" +
                  EscapeXmlValue(user.fullname, false) + "</fullname>\r\n<description>" +
                  EscapeXmlValue(user.comment, false) + "</description>\r\n</item>\r\n";
    markup += "</ntuser>\r\n";
    CXmlDoc check;
    if (check.SetDoc(markup))
        r.reply.AddChildSubDoc(markup);
}
