#include "server/foundation/settingssnapshot.h"

namespace {
SystemSettingsSnapshot Snapshot;
}

CCriticalLock& SystemSettingsLock() {
    // Never destroyed: threads still running at exit may take it.
    static auto* lock = new CCriticalLock;
    return *lock;
}

SystemSettingsSnapshot GetSystemSettings() {
    CLockGuard guard(&SystemSettingsLock());
    return Snapshot;
}

void UpdateSystemSettings(const std::function<void(SystemSettingsSnapshot&)>& change) {
    CLockGuard guard(&SystemSettingsLock());
    change(Snapshot);
}

SystemSettingsSnapshot ReadSystemSettings(CSystemConfig& config) {
    SystemSettingsSnapshot s;
    config.GetSmtpOptions(s.smtpOptions);
    config.GetSmtpChecks(s.smtpChecks);
    config.GetDeliverySettings(s.delivery);
    config.GetRelaySettings(s.relay);
    config.GetDomainHosts(s.domainHosts);
    config.GetHeaderReplaceRules(s.headerReplaceRules);
    config.GetDialUpSettings(s.dialUp);
    config.GetProxySettings(s.proxy);
    config.GetServiceBanner(s.serviceBanner);
    config.GetDirectories(s.directories);
    config.GetMailTemplates(s.mailTemplates);
    config.GetDnsSettings(s.dns);
    config.GetLogSettings(s.logs);
    config.GetAntiVirusSettings(s.antiVirus);
    config.GetSmsSettings(s.sms);
    config.GetSmsGateways(s.smsGateways);
    config.GetSmsModem(s.smsModem);
    config.GetMailBackupSettings(s.mailBackup);
    config.GetDataBackupSettings(s.dataBackup);
    return s;
}
