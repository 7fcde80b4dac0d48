// Reply and request helpers shared by the admin module handlers.
#include <cstdlib>
#include <ctime>

#include "common/accounts/domainconfig.h"
#include "common/accounts/passwords.h"
#include "common/accounts/userauthconfig.h"
#include "common/safepath.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/adminsvc/admintable.h"

namespace {

void HideLevel(CXmlDoc& doc, std::initializer_list<const char*> secrets) {
    while (doc.FindElem()) {
        std::string tag = doc.GetTagName();
        for (const char* secret : secrets)
            if (tag == secret && !doc.GetData().empty())
                doc.SetData(AdminSecretPlaceholder);
        if (doc.IntoElem()) {
            HideLevel(doc, secrets);
            doc.OutOfElem();
        }
    }
}

} // namespace

void ReplyResult(CXmlDoc& reply, bool ok) {
    SetAdminResultElement(reply, ok ? "success" : "failure");
}

void ReplyAddResult(CXmlDoc& reply, int code) {
    if (code == AddAccountOk || code == AddAccountFailed) {
        ReplyResult(reply, code == AddAccountOk);
        return;
    }
    SetAdminResultElement(reply, "exist");
    reply.AddChildElem("existcode", std::to_string(code));
}

void ReplyTable(CXmlDoc& reply, const std::string& markup) {
    CXmlDoc table;
    if (markup.empty() || !table.SetDoc(markup))
        return;
    reply.SetDoc("");
    reply.AddElem("protocol");
    reply.AddChildSubDoc(markup);
}

std::string HideSecrets(const std::string& markup, std::initializer_list<const char*> secrets) {
    CXmlDoc doc;
    doc.SetDoc(markup);
    doc.ResetPos();
    HideLevel(doc, secrets);
    return doc.GetDoc();
}

void ForEachRequestField(CXmlDoc& request,
                         const std::function<void(const std::string& tag, const std::string& data)>& visit) {
    request.ResetPos();
    if (request.FindElem("protocol"))
        while (request.FindChildElem())
            visit(request.GetChildTagName(), request.GetChildData());
    request.ResetPos();
}

bool IsValidNewName(std::string_view name) {
    return name.size() <= 64 && IsSafeName(name) &&
           name.find_first_of("@;,<>\" \t") == std::string_view::npos;
}

bool IsHostedDomain(const std::string& domain) {
    return domain.empty() || CDomainConfig().DomainExists(domain);
}

long long RequestNumber(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool SendsStoredPasswordForm(CXmlDoc& request, std::string_view field) {
    bool found = false;
    ForEachRequestField(request, [&](const std::string& tag, const std::string& data) {
        found = found || (tag == field && HasPasswordPrefix(data));
    });
    return found;
}

void SetRequestField(CXmlDoc& request, std::string_view name, std::string_view data) {
    request.ResetPos();
    if (request.FindElem("protocol")) {
        if (request.FindChildElem(name)) {
            request.SetChildData(data);
            while (request.FindChildElem(name)) // a repeated field would be stored twice
                request.RemoveChildElem();
        } else {
            while (request.FindChildElem()) {
            }
            request.AddChildElem(name, data);
        }
    }
    request.ResetPos();
}

void DropPlaceholders(CXmlDoc& request, std::initializer_list<const char*> secrets) {
    request.ResetPos();
    if (request.FindElem("protocol"))
        while (request.FindChildElem()) {
            std::string tag = request.GetChildTagName();
            for (const char* secret : secrets)
                if (tag == secret && request.GetChildData() == AdminSecretPlaceholder) {
                    request.RemoveChildElem();
                    break;
                }
        }
    request.ResetPos();
}

void AssignFreeId(CConfigFile& store, std::string_view table, std::string_view key, CXmlDoc& request) {
    std::string sent = RequestField(request, key);
    long long id = RequestNumber(sent);
    if (id <= 0 || std::to_string(id) != sent)
        id = static_cast<long long>(std::time(nullptr));
    TableFields taken;
    while (ReadTableRecord(store, table, key, std::to_string(id), taken))
        ++id;
    SetRequestField(request, key, std::to_string(id));
}
