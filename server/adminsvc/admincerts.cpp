// The TLS certificates of the server (module 128): keys, requests and
// self-signed certificates in the certs folder, and the choice of the one
// every TLS service presents.
#include <filesystem>
#include <string>

#include "common/accounts/recordfields.h"
#include "common/processsettings.h"
#include "common/sslcertmanager.h"
#include "common/systemconfig.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/foundation/serviceregistry.h"

namespace {

constexpr const char* InvalidAttributes = "The attributes of certificate or request is invalid!";
constexpr const char* NoFreeName =
    "Certificate or request too many or the same certificate or request exists!";
constexpr const char* InvalidName = "The name of certificate or request is invalid!";
constexpr const char* KeyMismatch =
    "The certificate and private key aren't match or the request name is invalid!";

CSslCertManager Manager() {
    CSystemConfig system;
    std::string active;
    system.GetActiveCertificateName(active);
    return CSslCertManager(GetProgramFolder() / "certs", active.substr(0, 64));
}

// Reads a number field as the protocol does: absent is -1.
int NumberOr(const std::string& text, int absent) {
    return text.empty() ? absent : static_cast<int>(RequestNumber(text));
}

} // namespace

void AdminCreateCertificate(AdminRequest& r) {
    std::string type, personal, expire, encrypt, cn;
    SslCertRequest request;
    ForEachRequestField(r.request, [&](const std::string& tag, const std::string& data) {
        if (tag == "type")
            type = data;
        else if (tag == "catype")
            personal = data;
        else if (tag == "expire")
            expire = data;
        else if (tag == "encrypt")
            encrypt = data;
        else if (tag == "country")
            request.country = data;
        else if (tag == "state")
            request.state = data;
        else if (tag == "city")
            request.locality = data;
        else if (tag == "org")
            request.organization = data;
        else if (tag == "unit")
            request.organizationalUnit = data;
        else if (tag == "cn")
            cn = data;
        else if (tag == "email")
            request.email = data;
    });
    int kind = NumberOr(type, -1);
    request.personal = static_cast<int>(RequestNumber(personal));
    request.expiry = RequestNumber(expire);
    request.keyStrength = static_cast<int>(RequestNumber(encrypt));
    size_t semicolon = cn.find(';');
    request.commonName = cn.substr(0, semicolon);
    if (semicolon != std::string::npos)
        request.subjectAltName = cn.substr(semicolon + 1);
    if ((kind != 0 && kind != 1) || request.country.empty() || request.commonName.empty() ||
        (request.personal == 1 && !CSslCertManager::IsValidEntryName(request.email))) {
        SetAdminResultElement(r.reply, InvalidAttributes);
        return;
    }
    CSslCertManager manager = Manager();
    std::string name = request.personal == 1 ? request.email : "";
    if (!manager.FindFreeName(name)) {
        SetAdminResultElement(r.reply, NoFreeName);
        return;
    }
    bool ok = kind == 1 ? manager.CreateSelfSignedCert(name, request) : manager.CreateRequest(name, request);
    SetAdminResultElement(r.reply, ok ? "success" : InvalidAttributes);
}

void AdminDeleteCertificates(AdminRequest& r) {
    CSslCertManager manager = Manager();
    // The certificate in use is never removed.
    for (const std::string& name : ProtocolFields(r.request, "item"))
        if (!recordfields::EqualsNoCase(name, manager.ActiveName()))
            manager.RemoveFiles(name);
    SetAdminResultElement(r.reply, "success");
}

void AdminViewCertificate(AdminRequest& r) {
    std::string name = RequestField(r.request, "name");
    CSslCertManager manager = Manager();
    std::optional<std::string> text = manager.ReadEntryFile(name, "crt");
    if (!text)
        text = manager.ReadEntryFile(name, "csr");
    if (!text) {
        SetAdminResultElement(r.reply, InvalidName);
        return;
    }
    SetAdminResultElement(r.reply, "success");
    r.reply.AddChildElem("content", *text);
}

void AdminListCertificates(AdminRequest& r) {
    CSslCertManager manager = Manager();
    SetAdminResultElement(r.reply, "success");
    for (const CertListItem& item : manager.ScanCertificates()) {
        r.reply.AddChildElem("item");
        r.reply.IntoElem();
        r.reply.AddChildElem("name", item.name);
        r.reply.AddChildElem("type", std::to_string(item.type));
        r.reply.AddChildElem("flag", item.inUse ? "1" : "0");
        r.reply.AddChildElem("subject", item.subject);
        r.reply.AddChildElem("issuer", item.issuer);
        r.reply.AddChildElem("expire", item.expire);
        r.reply.OutOfElem();
    }
}

void AdminUseServerCertificate(AdminRequest& r) {
    std::string name = RequestField(r.request, "name");
    CSslCertManager manager = Manager();
    bool ok = !name.empty() && manager.CheckKeyPair(name) && CSystemConfig().SetActiveCertificateName(name);
    // Every TLS service, this one too, presents it from the next connection on: the reply
    // says so and gives its fingerprint, so the tool trusts what it has just activated.
    ok = ok && ApplyServerCertificateToListeners();
    SetAdminResultElement(r.reply, ok ? "success" : KeyMismatch);
    if (ok) {
        r.reply.AddChildElem("applied", "1");
        r.reply.AddChildElem("fingerprint", manager.CertificateFingerprint(name));
    }
}

void AdminImportCertificate(AdminRequest& r) {
    std::string type, personal, name, email, cert, key;
    ForEachRequestField(r.request, [&](const std::string& tag, const std::string& data) {
        if (tag == "importtype")
            type = data;
        else if (tag == "name")
            name = data;
        else if (tag == "catype")
            personal = data;
        else if (tag == "email")
            email = data;
        else if (tag == "cert")
            cert = data;
        else if (tag == "key")
            key = data;
    });
    CSslCertManager manager = Manager();
    bool ok = false;
    int kind = NumberOr(type, -1);
    if (kind == 1 && !cert.empty() && !key.empty()) {
        // A new entry: nothing of that name may exist, and the pair is checked
        // before anything is written.
        name = RequestNumber(personal) == 1 ? email : "";
        ok = !(RequestNumber(personal) == 1 && name.empty()) && manager.FindFreeName(name) &&
             !manager.EntryFileExists(name, "key") && manager.MatchesKey(name, cert, key);
        if (ok &&
            !(manager.WriteNewEntryFile(name, "key", key) && manager.WriteNewEntryFile(name, "crt", cert))) {
            manager.RemoveFiles(name);
            ok = false;
        }
    } else if (kind == 0 && !cert.empty() && !name.empty()) {
        // The answer to a pending request: it must belong to the request's key.
        ok = manager.EntryFileExists(name, "csr") && !manager.EntryFileExists(name, "crt") &&
             manager.MatchesKey(name, cert) && manager.WriteNewEntryFile(name, "crt", cert);
        if (ok)
            if (std::optional<std::filesystem::path> request = manager.EntryFile(name, "csr")) {
                std::error_code error;
                std::filesystem::remove(*request, error);
            }
    }
    SetAdminResultElement(r.reply, ok ? "success" : KeyMismatch);
}

void AdminExportCertificate(AdminRequest& r) {
    std::string name = RequestField(r.request, "name");
    int type = NumberOr(RequestField(r.request, "exporttype"), -1);
    static const char* const Extensions[] = {"csr", "crt", "key"};
    std::optional<std::string> text;
    if (type >= 0 && type <= 2)
        text = Manager().ReadEntryFile(name, Extensions[type]);
    if (!text) {
        SetAdminResultElement(r.reply, InvalidName);
        return;
    }
    SetAdminResultElement(r.reply, "success");
    r.reply.AddChildElem("content", *text);
}
