#include "server/queue/pass/queuesettings.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "common/accounts/domainconfig.h"
#include "common/configkeys.h"
#include "common/folders.h"
#include "common/processsettings.h"
#include "common/systemconfig.h"
#include "common/textchecks.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/foundation/settingssnapshot.h"
#include "server/queue/content/contentsettings.h"
#include "server/queue/content/viruscheck.h"
#include "server/queue/delivery/hostlimit.h"
#include "server/queue/notices/monitorconfig.h"
#include "server/queue/pass/deliverypool.h"
#include "server/queue/store/queuefiles.h"

namespace fs = std::filesystem;

void CheckStorePaths(DirectorySettings& directories) {
    auto check = [](std::string& path, const std::function<bool(const fs::path&)>& make, const char* line) {
        if (path.empty())
            return;
        if (!make(fs::path(path))) {
            WriteLog(SystemLog, "%s", line);
            path.clear();
        }
    };
    check(directories.mailstore, EnsureDirectory, "check mail store path error");
    check(directories.mailqueue, CreateQueueFolders, "check mail queue path error");
    check(directories.netstore, EnsureDirectory, "check net store path error");
    check(directories.mailbackup, EnsureDirectory, "check backup path error");
    if (!directories.logpath.empty() && !EnsureDirectory(directories.logpath)) {
        WriteLog(SystemLog, "check log path error: %s", directories.logpath.c_str());
        directories.logpath.clear();
    }
}

namespace {

// The delivery part of the process-wide settings snapshot, the folders, the
// primary domain and the local domain lists. The online flag is left alone:
// start-up and the scheduler own it.
void LoadQueueStoreSettings() {
    SystemSettingsSnapshot fresh;
    {
        CSystemConfig config;
        fresh = ReadSystemSettings(config);
    }
    UpdateSystemSettings([&](SystemSettingsSnapshot& s) {
        s.smtpOptions = fresh.smtpOptions;
        s.smtpChecks = fresh.smtpChecks;
        s.delivery = fresh.delivery;
        s.relay = fresh.relay;
        s.domainHosts = fresh.domainHosts;
        s.headerReplaceRules = fresh.headerReplaceRules;
        s.proxy = fresh.proxy;
        s.serviceBanner = fresh.serviceBanner;
        s.directories = fresh.directories;
        s.mailTemplates = fresh.mailTemplates;
        s.dns = fresh.dns;
        // Mail accepted while scanning was on and not scanned yet goes out
        // unscanned once it is off: each such message is logged.
        NoteScanningSwitch(s.antiVirus.active == 1, fresh.antiVirus.active == 1);
        s.antiVirus = fresh.antiVirus;
        s.sms = fresh.sms;
        s.smsGateways = fresh.smsGateways;
        s.smsModem = fresh.smsModem;
        s.mailBackup = fresh.mailBackup;
    });

    std::vector<DomainRecord> domains;
    std::vector<DomainAliasRecord> aliases;
    {
        CDomainConfig store;
        store.GetAllDomains(domains);
        store.GetAllDomainAliases(aliases);
    }
    std::string primary;
    bool ntInUse = false;
    std::vector<std::string> domainNames, aliasNames;
    for (const auto& d : domains) {
        if (d.type == 1)
            primary = d.domain;
        if (!d.ntauthdomain.empty())
            ntInUse = true;
        domainNames.push_back(d.domain);
    }
    for (const auto& a : aliases)
        aliasNames.push_back(a.aliasdomain);
    DirectorySettings directories = fresh.directories;
    CheckStorePaths(directories);
    {
        CLockGuard guard(SettingsLock());
        if (!directories.mailstore.empty())
            SetStoreFolder(directories.mailstore);
        if (!directories.netstore.empty())
            SetNetStoreFolder(directories.netstore);
        SetPrimaryDomain(primary);
        UpdateServerNames([&](ServerNames& names) {
            if (!directories.mailqueue.empty())
                names.queueFolder = directories.mailqueue;
            if (!directories.mailbackup.empty())
                names.backupFolder = directories.mailbackup;
            if (!fresh.delivery.bouncemailaddress.empty())
                names.bounceMailAddress = fresh.delivery.bouncemailaddress;
            if (!fresh.delivery.ehlohostname.empty())
                names.ehloHostName = fresh.delivery.ehlohostname;
            if (!fresh.serviceBanner.servicebanner.empty())
                names.serviceBanner = fresh.serviceBanner.servicebanner;
            names.localDomainNames = domainNames;
            names.domainAliasNames = aliasNames;
            names.ntAuthDomainsInUse = ntInUse;
        });
    }
}

// A count of the option group: a whole number from 1 to 100, else 0 (the
// default) and a line in system.log, once while the value stays so.
int32_t CountSetting(const char* key, const std::string& text, std::string& saidFor, int fallback) {
    std::optional<int64_t> value = ParseWholeNumber(text);
    if (text.empty() || (value && *value >= 1 && *value <= 100)) {
        saidFor.clear();
        return text.empty() ? 0 : static_cast<int32_t>(*value);
    }
    if (saidFor != text) {
        saidFor = text;
        WriteLog(SystemLog, "The value \"%s\" of %s is not a number from 1 to 100: %d is used.", text.c_str(),
                 key, fallback);
    }
    return 0;
}

} // namespace

uint32_t RetryInterval(const DeliverySettings& s) {
    return s.retryinterval > 0 ? s.retryinterval : 1800;
}
uint32_t QueueKeepTime(const DeliverySettings& s) {
    return s.queuekeeptime > 0 ? s.queuekeeptime : 86400;
}
uint32_t MailSignKeepTime(const DeliverySettings& s) {
    return s.mailsignkeeptime > 0 ? s.mailsignkeeptime : 432000;
}

bool LoadDeliverySettings() {
    // One at a time: a refresh that read the files before a save (a scan)
    // must not put its copy over the one the save's own refresh made.
    static std::mutex ReloadLock;
    std::lock_guard guard(ReloadLock);
    LoadQueueStoreSettings();
    std::string workers, perHost;
    {
        CSystemConfig config;
        CXmlDoc& doc = *config.GetDoc();
        if (FindConfigPath(doc, {"smtpoption", "option"}))
            CConfigKeys()
                .Text("deliverythreads", workers)
                .Text("maxconnectsperhost", perHost)
                .ReadChildren(doc);
    }
    static std::string workersSaid, perHostSaid;
    SetDeliveryPoolSize(CountSetting("deliverythreads", workers, workersSaid, 32));
    SetHostConnectionLimit(CountSetting("maxconnectsperhost", perHost, perHostSaid, 20));
    // A host that did not answer is tried again with the next retry of its messages.
    SetHostDeadTime(std::chrono::seconds(RetryInterval(GetSystemSettings().delivery)));
    LoadContentCheckLists();
    LoadWatchRules();
    return true;
}
