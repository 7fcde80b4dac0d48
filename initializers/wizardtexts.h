// What the setup wizard loads before it runs: the program folder, branding,
// language, the local host and the service banner, and its message texts.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

struct WizardSettings {
    std::filesystem::path programFolder;
    std::string systemName;   // 127
    std::string version;      // 31
    std::string companyName;  // 127
    std::string aboutBitmap;  // 127, relative to the program folder
    std::string registryKey;  // 127
    std::string wizardBitmap; // 127, relative to the program folder
    std::string language;     // 67
    std::string localHost;    // 64
    std::string localAddress; // 64, dotted IPv4
    std::string serviceBanner;
    std::filesystem::path languageFile;
};

// Fills the settings (program folder given, or the folder of this program)
// and the process's primary domain from domain.cfg.
WizardSettings LoadWizardSettings(const std::filesystem::path& programFolder = {});

// The first IPv4 address of the host name in dotted form; "127.0.0.1" when
// there is none.
std::string LocalAddressOf(const std::string& hostName);

// A value of the language file in UTF-8, up to 1023 characters; the default
// when the file or the key is missing.
std::string ReadWizardText(const WizardSettings& settings, std::string_view section, std::string_view key,
                           std::string_view defaultValue);

// The built-in text of a message; "" for an unknown number.
std::string BuiltInMessage(int number);
// The message from section InitResult of the language file, else built in.
std::string LoadResultText(const WizardSettings& settings, int number);

// Replaces each "%s" in turn by the next argument. Texts from language files
// are formats too, so nothing else is interpreted.
std::string FormatMessage(std::string_view format, std::initializer_list<std::string_view> args);

// Message numbers the setup uses by name.
enum WizardMessage {
    MsgAbout = 101,
    MsgNameEmpty = 102,
    MsgPasswordEmpty = 103,
    MsgPasswordsDiffer = 105,
    MsgCaption = 106,
    MsgDomainAdded = 107,
    MsgDomainAddFailed = 108,
    MsgDomainExists = 109,
    MsgMailboxAdded = 110,
    MsgMailboxAddFailed = 111,
    MsgMailboxExists = 112,
    MsgTestHint = 113,
    MsgSmtpServer = 114,
    MsgSmtpPort = 115,
    MsgSmtpAuthOn = 116,
    MsgSmtpAuthOff = 117,
    MsgPop3Server = 118,
    MsgPop3Port = 119,
    MsgWebmailUrl = 120,
    MsgDomainNotFound = 121,
    MsgMailboxNotFound = 122,
    MsgStarting = 123,
    MsgFinished = 124,
    MsgSocketError = 125,
    MsgServiceConfigError = 126,
    MsgPop3User = 127,
    MsgPop3Password = 128,
    MsgAdminServer = 129,
    MsgAdminPort = 130,
    MsgConnected = 131,
    MsgConnectFailed = 132,
    MsgDomainFull = 137,
    MsgStopSmtpQuestion = 138,
    MsgMoveLdapQuestion = 139,
    MsgLdapServer = 140,
    MsgLdapPort = 141,
    MsgSmtpStopped = 142,
    MsgSmtpStopFailed = 143,
    MsgLdapPortMoved = 144,
    // Our own additions for what the port owner tells.
    MsgPortHeldBy = 145,
    MsgUndoStop = 146,
    MsgLdapWrongPassword = 147,
    MsgPortHeldByServer = 148,
    MsgSystemCfgFailed = 149,
    MsgDomainInvalid = 150,
    MsgPasswordTooLong = 151,
};
