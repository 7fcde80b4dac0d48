#include "server/host/hostsettings.h"

#include <openssl/err.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/accounts/domainconfig.h"
#include "common/folders.h"
#include "common/processsettings.h"
#include "common/sslcertmanager.h"
#include "common/stringexception.h"
#include "common/systemconfig.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/settingssnapshot.h"
#include "server/ftp/ftpsession.h"
#include "server/host/listeners.h"
#include "server/imap/imapsession.h"
#include "server/smtp/smtpsession.h"

namespace {

// A configured folder replaces the default only when it can be made.
std::filesystem::path CheckedFolder(const std::string& configured) {
    if (configured.empty())
        return {};
    std::filesystem::path folder(configured);
    if (!EnsureDirectory(folder)) {
        WriteLog(SystemLog, "Error: can't create folder %s, the default folder is used.", configured.c_str());
        return {};
    }
    return folder;
}

// Why the default certificate could not be made, for the log.
std::string CertificateFailure(const std::filesystem::path& folder, const std::string& commonName) {
    std::error_code error;
    if (std::filesystem::exists(folder / "server.crt", error))
        return "certs/server.crt exists already without a matching key";
    if (!std::filesystem::is_directory(folder, error))
        return "the folder " + folder.string() + " cannot be made";
    if (::access(folder.c_str(), W_OK) != 0)
        return "the folder " + folder.string() + " cannot be written: " + std::strerror(errno);
    // The subject's common name holds at most 64 characters.
    if (commonName.empty() || commonName.size() > 64)
        return "the host name \"" + commonName + "\" cannot be a certificate's common name";
    unsigned long code = ERR_peek_last_error();
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        return text;
    }
    return "unknown reason";
}

} // namespace

bool GetServerCertificateFiles(std::filesystem::path& certificate, std::filesystem::path& key) {
    const std::filesystem::path folder = GetProgramFolder() / "certs";
    CSslCertManager manager(folder);
    CSystemConfig system;
    std::string name;
    system.GetActiveCertificateName(name);
    if (name.empty()) {
        const SslCertRequest request =
            DefaultServerCertRequest(CDomainConfig().GetPrimaryDomain(), GetServerNames().hostName);
        ERR_clear_error();
        if (manager.CreateSelfSignedCert("server", request)) {
            name = "server";
            system.SetActiveCertificateName(name);
        } else if (manager.CheckKeyPair("server")) {
            // A pair of that name made before (the name was not saved): adopt it.
            name = "server";
            system.SetActiveCertificateName(name);
        } else {
            WriteLog(SystemLog, "Error: the server certificate could not be made: %s.",
                     MakeLogText(CertificateFailure(folder, request.commonName)).c_str());
        }
    }
    if (!name.empty() && manager.CheckKeyPair(name)) {
        certificate = folder / (name + ".crt");
        key = folder / (name + ".key");
    } else {
        certificate = folder / "admincert.pem";
        key = folder / "admincert.pem";
    }
    return true;
}

void ReloadServerSettings() {
    CSystemConfig system;
    SystemSettingsSnapshot settings = ReadSystemSettings(system);
    UpdateSystemSettings([&](SystemSettingsSnapshot& copy) { copy = settings; });

    const DirectorySettings& dirs = settings.directories;
    std::filesystem::path store = CheckedFolder(dirs.mailstore);
    std::filesystem::path queue = CheckedFolder(dirs.mailqueue);
    std::filesystem::path netstore = CheckedFolder(dirs.netstore);
    std::filesystem::path backup = CheckedFolder(dirs.mailbackup);
    std::filesystem::path logs = CheckedFolder(dirs.logpath);

    if (!store.empty())
        SetStoreFolder(store);
    if (!netstore.empty())
        SetNetStoreFolder(netstore);
    if (!logs.empty())
        SetLogFolder(logs);
    // Open before the certificate is made, so that its failure is seen.
    OpenLogFiles();

    std::filesystem::path certificate, key;
    if (!GetServerCertificateFiles(certificate, key))
        WriteLog(SystemLog, "Get certificate configuration failed!");
    UpdateServerNames([&](ServerNames& names) {
        if (!settings.delivery.bouncemailaddress.empty())
            names.bounceMailAddress = settings.delivery.bouncemailaddress;
        if (!settings.delivery.ehlohostname.empty())
            names.ehloHostName = settings.delivery.ehlohostname;
        names.online = settings.dialUp.onlinemode == 1;
        if (!settings.serviceBanner.servicebanner.empty())
            names.serviceBanner = settings.serviceBanner.servicebanner;
        if (!queue.empty())
            names.queueFolder = queue;
        if (!backup.empty())
            names.backupFolder = backup;
        names.serverCertificateFile = certificate;
        names.serverKeyFile = key;
    });
}

bool ApplyServerCertificate() {
    std::filesystem::path certificate, key;
    GetServerCertificateFiles(certificate, key);
    UpdateServerNames([&](ServerNames& names) {
        names.serverCertificateFile = certificate;
        names.serverKeyFile = key;
    });
    bool ok = true;
    for (const ListenerSpec& spec : ListenerTable()) {
        CServiceSession* listener = spec.listener ? spec.listener() : nullptr;
        if (!spec.tls || !listener || !IsRunning(spec.flag))
            continue;
        try {
            listener->ReplaceServerCertificate(certificate.c_str(), key.c_str());
        } catch (const CStringException& e) {
            WriteLog(SystemLog, "Error: %s keeps its certificate (%s)", spec.label, e.what());
            ok = false;
        }
    }
    // STARTTLS and the TLS data connections read the files per connection.
    ApplySmtpSettings();
    ApplyImapSettings();
    ApplyFtpSettings();
    return ok;
}
