// The SMTP options (108.10.13, 108.10.14): the smtpoption section of
// system.cfg, saved element by element. Passwords never leave the server:
// the relay's, and those inside the direct delivery routes
// ("domain:host:port:auth:user:{BASE64}password:from", rules joined by ";").
#include <string>
#include <vector>

#include "common/strutil.h"
#include "common/systemconfig.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/admintable.h"
#include "server/adminsvc/adminvalues.h"
#include "server/smtp/smtpsession.h"

namespace {

const std::initializer_list<const char*> SmtpSecrets = {"relayauthpassword", "password"};
// The groups of options the settings view sends; each holds named texts.
const char* const OptionGroups[] = {"option", "domaindelivery", "headerreplace", "delivery", "relay"};
constexpr size_t RoutePassword = 5;

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i ? separator : "") + parts[i];
    return text;
}

// The routes of one domainhost text, each split into its fields.
std::vector<std::vector<std::string>> Routes(const std::string& text) {
    std::vector<std::vector<std::string>> routes;
    for (const std::string& rule : SplitString(text, ";", false))
        routes.push_back(SplitString(rule, ":", false));
    return routes;
}

std::string JoinRoutes(const std::vector<std::vector<std::string>>& routes) {
    std::vector<std::string> rules;
    for (const std::vector<std::string>& fields : routes)
        rules.push_back(Join(fields, ":"));
    return Join(rules, ";");
}

bool SameRoute(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() <= RoutePassword || b.size() <= RoutePassword)
        return false;
    for (size_t i = 0; i < RoutePassword; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Every domaindelivery child of the document's protocol (request or reply)
// or database/smtpoption (store), changed in place by change.
template <class Change> void ForEachRouteText(CXmlDoc& doc, bool store, Change change) {
    doc.ResetPos();
    bool found = store ? doc.FindElem("database") && doc.FindChildElem("smtpoption") && doc.IntoElem()
                       : doc.FindElem("protocol");
    if (found && doc.FindChildElem("domaindelivery")) {
        doc.IntoElem();
        while (doc.FindChildElem()) {
            std::string text = doc.GetChildData();
            std::string changed = change(text);
            if (changed != text)
                doc.SetChildData(changed);
        }
    }
    doc.ResetPos();
}

void HideRoutePasswords(CXmlDoc& reply) {
    ForEachRouteText(reply, false, [](const std::string& text) {
        auto routes = Routes(text);
        for (auto& fields : routes)
            if (fields.size() > RoutePassword && !fields[RoutePassword].empty())
                fields[RoutePassword] = AdminSecretPlaceholder;
        return JoinRoutes(routes);
    });
}

// A route sent back with the placeholder keeps the password of the stored
// route to the same domain, host, port and user (none when there is none).
void RestoreRoutePasswords(CXmlDoc& request, CConfigFile& store) {
    std::vector<std::vector<std::string>> stored;
    CXmlDoc copy(*store.GetDoc());
    ForEachRouteText(copy, true, [&](const std::string& text) {
        for (auto& fields : Routes(text))
            stored.push_back(fields);
        return text;
    });
    ForEachRouteText(request, false, [&](const std::string& text) {
        auto routes = Routes(text);
        for (auto& fields : routes) {
            if (fields.size() <= RoutePassword || fields[RoutePassword] != AdminSecretPlaceholder)
                continue;
            fields[RoutePassword].clear();
            for (const auto& old : stored)
                if (SameRoute(old, fields))
                    fields[RoutePassword] = old[RoutePassword];
        }
        return JoinRoutes(routes);
    });
}

// Only the option groups, each holding plain texts: nothing else is put
// into the section, whatever the request carries.
bool IsOptionRequest(CXmlDoc& request) {
    bool valid = true;
    request.ResetPos();
    if (request.FindElem("protocol"))
        while (request.FindChildElem()) {
            std::string tag = request.GetChildTagName();
            if (tag == "command" || tag == "cryptkey")
                continue;
            bool known = false;
            for (const char* group : OptionGroups)
                known = known || tag == group;
            CXmlDoc group;
            group.SetDoc(request.GetChildSubDoc());
            group.ResetPos();
            if (!known || !group.FindElem())
                valid = false;
            while (valid && group.FindChildElem()) {
                group.IntoElem();
                valid = !group.FindChildElem();
                group.OutOfElem();
            }
        }
    request.ResetPos();
    return valid;
}

// Each option within what the server reads it into.
bool OptionValuesValid(CXmlDoc& request) {
    return RequestValuesValid(request, {NumberRule("maxmessagesize", 0, MaxInt32),
                                        NumberRule("maxmessagesizeincoming", 0, MaxInt32),
                                        NumberRule("maxmessagesizeoutcoming", 0, MaxInt32),
                                        NumberRule("maxrcpttocount", 0, MaxInt32),
                                        NumberRule("maxresetcount", 0, MaxInt32),
                                        NumberRule("maxhops", 0, MaxInt32),
                                        NumberRule("retryinterval", 0, MaxInt32),
                                        NumberRule("queuekeeptime", 0, MaxInt32),
                                        NumberRule("mailsignkeeptime", 0, MaxInt32),
                                        NumberRule("remotetimeout", 0, MaxInt32),
                                        NumberRule("deliverythreads", 1, 100),
                                        NumberRule("maxconnectsperhost", 1, 100),
                                        {"bouncemailaddress", AdminValueForm::MailAddress},
                                        NumberRule("sendauth", 0, 1),
                                        NumberRule("sendersameauthuser", 0, 1),
                                        NumberRule("localsendauth", 0, 1),
                                        NumberRule("tnef2mime", 0, 1),
                                        NumberRule("sslstart", 0, 1),
                                        NumberRule("vrfyexpn", 0, 1),
                                        NumberRule("deliverymode", 0, 1),
                                        NumberRule("directdeliveryfail", 0, 1),
                                        NumberRule("allowdomainhost", 0, 1),
                                        NumberRule("domainhostfail", 0, 1),
                                        NumberRule("enablesslclient", 0, 1),
                                        {"relayservername", AdminValueForm::HostName},
                                        NumberRule("relayserverport", 0, 65535),
                                        NumberRule("relayusessl", 0, 1),
                                        NumberRule("relayretrytimes", 0, MaxInt32),
                                        NumberRule("relayauthenabled", 0, 1)});
}

} // namespace

void AdminGetSmtpOptions(AdminRequest& r) {
    CSystemConfig store;
    CAdminTable(&store, &r.request, &r.reply).GetSection("smtpoption");
    HideReplySecrets(r.reply, SmtpSecrets);
    HideRoutePasswords(r.reply);
}

void AdminSaveSmtpOptions(AdminRequest& r) {
    if (!IsOptionRequest(r.request) || !OptionValuesValid(r.request)) {
        ReplyResult(r.reply, false);
        return;
    }
    CSystemConfig store;
    RestoreSecrets(r.request, store, "smtpoption", SmtpSecrets);
    RestoreRoutePasswords(r.request, store);
    // The running SMTP services take the new options for their next session.
    // The groups of named options keep those the request leaves out; the route
    // and header lists are replaced whole.
    if (CAdminTable(&store, &r.request, &r.reply)
            .ReplaceSection("smtpoption", {"option", "delivery", "relay"}))
        ApplySmtpSettings();
}
