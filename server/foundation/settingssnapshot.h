// Copies of the system.cfg sections that the services read on every request.
// The host fills them at start; the queue and the scheduler refresh their
// parts while the server runs. Read and replaced under SystemSettingsLock().
#pragma once

#include <functional>
#include <vector>

#include "common/locks.h"
#include "common/systemconfig.h"

struct SystemSettingsSnapshot {
    SmtpOptionSettings smtpOptions;
    SmtpCheckSettings smtpChecks;
    DeliverySettings delivery;
    RelaySettings relay;
    std::vector<DomainHostEntry> domainHosts;
    std::vector<HeaderReplaceRule> headerReplaceRules;
    DialUpSettings dialUp;
    ProxySettings proxy;
    ServiceBannerSettings serviceBanner;
    DirectorySettings directories;
    MailTemplateSettings mailTemplates;
    DnsSettings dns;
    LogSettings logs;
    AntiVirusSettings antiVirus;
    SmsSettings sms;
    std::vector<SmsGatewayEntry> smsGateways;
    SmsModemSettings smsModem;
    MailBackupSettings mailBackup;
    DataBackupSettings dataBackup;
};

CCriticalLock& SystemSettingsLock();
SystemSettingsSnapshot GetSystemSettings();
void UpdateSystemSettings(const std::function<void(SystemSettingsSnapshot&)>& change);

// Reads every section from system.cfg; a section that cannot be read keeps
// its defaults.
SystemSettingsSnapshot ReadSystemSettings(CSystemConfig& config);
