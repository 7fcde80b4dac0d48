// Settings kept as plain sections of system.cfg: the internet connection
// with its proxy test, and the backup settings; and the shared steps of
// settings with secrets.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/systemconfig.h"
#include "common/tcpsocket.h"
#include "server/adminsvc/admincommandhandler.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/adminsvc/admintable.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/serviceregistry.h"
#include "server/outside/backup.h"

namespace {

// Passwords of the dial-up line and the proxy.
const std::initializer_list<const char*> InternetSecrets = {"raspassword", "proxypass"};

// The k-th child named tag of the current level, counting from 0.
bool FindNthChild(CXmlDoc& doc, const std::string& tag, int k) {
    doc.ResetChildPos();
    for (int i = 0; i <= k; ++i)
        if (!doc.FindChildElem(tag))
            return false;
    return true;
}

// Walks the request's level beside the stored one, element for element by
// tag and position, and puts the stored secret back where the request holds
// the placeholder (or drops the element when nothing is stored).
void RestoreLevel(CXmlDoc& request, CXmlDoc& stored, bool storedHere,
                  std::initializer_list<const char*> secrets) {
    std::vector<std::string> seen;
    request.ResetChildPos();
    while (request.FindChildElem()) {
        std::string tag = request.GetChildTagName();
        int k = static_cast<int>(std::count(seen.begin(), seen.end(), tag));
        seen.push_back(tag);
        bool found = storedHere && FindNthChild(stored, tag, k);
        bool secret = std::any_of(secrets.begin(), secrets.end(), [&](const char* s) { return tag == s; });
        if (secret && request.GetChildData() == AdminSecretPlaceholder) {
            request.SetChildData(found ? stored.GetChildData() : "");
            continue;
        }
        request.IntoElem();
        if (found)
            stored.IntoElem();
        RestoreLevel(request, stored, found, secrets);
        request.OutOfElem();
        if (found)
            stored.OutOfElem();
    }
}

} // namespace

void RestoreSecrets(CXmlDoc& request, CConfigFile& store, std::string_view section,
                    std::initializer_list<const char*> secrets) {
    CXmlDoc stored(*store.GetDoc());
    stored.ResetPos();
    bool found = stored.FindElem("database") && stored.FindChildElem(section) && stored.IntoElem();
    request.ResetPos();
    if (request.FindElem("protocol"))
        RestoreLevel(request, stored, found, secrets);
    request.ResetPos();
}

void HideReplySecrets(CXmlDoc& reply, std::initializer_list<const char*> secrets) {
    if (!reply.GetDoc().empty())
        reply.SetDoc(HideSecrets(reply.GetDoc(), secrets));
}

void AppendReplyChild(CXmlDoc& reply, std::string_view name, std::string_view data) {
    reply.ResetPos();
    if (!reply.FindElem("protocol"))
        return;
    while (reply.FindChildElem()) {
    }
    reply.AddChildElem(name, data);
    reply.ResetPos();
}

bool HasRequestField(CXmlDoc& request, std::string_view name) {
    bool found = false;
    ForEachRequestField(request, [&](const std::string& tag, const std::string&) { found |= tag == name; });
    return found;
}

void AdminGetInternet(AdminRequest& r) {
    CSystemConfig store;
    CAdminTable(&store, &r.request, &r.reply).GetSection("internet");
    HideReplySecrets(r.reply, InternetSecrets);
    AppendReplyChild(r.reply, "allentryname", ListDialUpEntries());
}

void AdminSaveInternet(AdminRequest& r) {
    CSystemConfig store;
    RestoreSecrets(r.request, store, "internet", InternetSecrets);
    bool saved = CAdminTable(&store, &r.request, &r.reply).SaveSection("internet");
    if (saved && HasRequestField(r.request, "onlinemode")) {
        bool online = RequestNumber(RequestField(r.request, "onlinemode")) == 1;
        UpdateServerNames([online](ServerNames& names) { names.online = online; });
    }
}

void AdminTestProxy(AdminRequest& r) {
    bool ok = false;
    CTcpSocket socket;
    try {
        socket.Create(SOCK_STREAM, 30, false);
        socket.ConnectToProxy();
        ok = true;
    } catch (...) {
    }
    socket.CloseQuietly();
    SetAdminResultElement(r.reply, "success");
    r.reply.AddChildElem("proxytest", ok ? "1" : "0");
}

void AdminGetBackupSettings(AdminRequest& r) {
    CSystemConfig store;
    CAdminTable table(&store, &r.request, &r.reply);
    table.EnsureSection("backup");
    table.GetSection("backup");
    r.reply.ResetPos();
    if (r.reply.FindElem("protocol") && r.reply.FindChildElem("databackup")) {
        r.reply.IntoElem();
        while (r.reply.FindChildElem()) {
        }
        r.reply.AddChildElem("backupfilelist", ListBackupFiles());
    }
    r.reply.ResetPos();
}

void AdminSaveBackupSettings(AdminRequest& r) {
    // The name format becomes part of file names.
    r.request.ResetPos();
    if (r.request.FindElem("protocol") && r.request.FindChildElem("databackup")) {
        r.request.IntoElem();
        if (r.request.FindChildElem("backupfilename") && !r.request.GetChildData().empty() &&
            !IsValidBackupNameFormat(r.request.GetChildData())) {
            ReplyResult(r.reply, false);
            return;
        }
    }
    r.request.ResetPos();
    CSystemConfig store;
    // lastbackuptime is the server's own.
    CAdminTable(&store, &r.request, &r.reply).ReplaceSection("backup", {"mailbackup", "databackup"});
}
