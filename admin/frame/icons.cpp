#include "admin/frame/icons.h"

#include <QApplication>
#include <QStyle>

#include <iterator>

namespace {

struct IconChoice {
    const char* themeName;
    QStyle::StandardPixmap fallback;
};

// Chosen for what the feature is; no error or warning sign stands for a working feature.
constexpr IconChoice kIcons[] = {
    {"computer", QStyle::SP_ComputerIcon},                       // 0 System Information
    {"preferences-system", QStyle::SP_FileDialogDetailedView},   // 1 System Setup
    {"system-run", QStyle::SP_DriveNetIcon},                     // 2 Services
    {"mail-send", QStyle::SP_ArrowRight},                        // 3 SMTP Setup
    {"view-filter", QStyle::SP_FileDialogContentsView},          // 4 Mail Filter
    {"network-wired", QStyle::SP_DriveNetIcon},                  // 5 Internet Settings
    {"network-server", QStyle::SP_DirLinkIcon},                  // 6 Mail Gateway
    {"mail-receive", QStyle::SP_ArrowDown},                      // 7 POP3 Download
    {"mail-receive", QStyle::SP_ArrowDown},                      // 8 ETRN Download
    {"x-office-calendar", QStyle::SP_BrowserReload},             // 9 Scheduler
    {"preferences-other", QStyle::SP_FileDialogDetailedView},    // 10 Advanced Settings
    {"preferences-system", QStyle::SP_FileDialogInfoView},       // 11 System Options
    {"system-search", QStyle::SP_FileDialogContentsView},        // 12 Mail Monitoring
    {"accessories-text-editor", QStyle::SP_FileIcon},            // 13 Mail Signature
    {"folder-mail", QStyle::SP_DirOpenIcon},                     // 14 Public Mailbox
    {"security-high", QStyle::SP_DialogApplyButton},             // 15 SSL Certificate
    {"security-medium", QStyle::SP_DialogApplyButton},           // 16 Anti-Virus Setup
    {"phone", QStyle::SP_FileDialogInfoView},                    // 17 SMS Notification
    {"document-save", QStyle::SP_DialogSaveButton},              // 18 System Backup
    {"avatar-default", QStyle::SP_DirHomeIcon},                  // 19 Administrator
    {"dialog-password", QStyle::SP_DialogYesButton},             // 20 Change Password
    {"text-x-generic", QStyle::SP_FileIcon},                     // 21 (none)
    {"network-workgroup", QStyle::SP_DirIcon},                   // 22 Domain Settings
    {"applications-internet", QStyle::SP_DirClosedIcon},         // 23 Domains
    {"emblem-symbolic-link", QStyle::SP_DirLinkIcon},            // 24 Domain Aliases
    {"system-users", QStyle::SP_DirIcon},                        // 25 User and Group
    {"user-info", QStyle::SP_FileIcon},                          // 26 Users
    {"system-users", QStyle::SP_DirClosedIcon},                  // 27 Groups
    {"emblem-symbolic-link", QStyle::SP_FileLinkIcon},           // 28 User Aliases
    {"x-office-address-book", QStyle::SP_FileDialogListView},    // 29 Public Contacts
    {"utilities-system-monitor", QStyle::SP_DesktopIcon},        // 30 System Status
    {"folder-outbox", QStyle::SP_FileDialogListView},            // 31 Mail Queue
    {"folder-outbox", QStyle::SP_FileDialogListView},            // 32 Vexo Queue
    {"utilities-system-monitor", QStyle::SP_FileDialogInfoView}, // 33 Current Statistic
    {"folder-documents", QStyle::SP_FileDialogDetailedView},     // 34 System Logs
    {"text-x-generic", QStyle::SP_FileIcon},                     // 35 a log file
    {"help-browser", QStyle::SP_DialogHelpButton},               // 36 Help
};

} // namespace

const char* FeatureIconName(int iconIndex) {
    if (iconIndex < 0 || static_cast<size_t>(iconIndex) >= std::size(kIcons))
        return "";
    return kIcons[iconIndex].themeName;
}

QIcon FeatureIcon(int iconIndex) {
    const size_t index = iconIndex >= 0 && static_cast<size_t>(iconIndex) < std::size(kIcons)
                             ? static_cast<size_t>(iconIndex)
                             : 0;
    const QIcon fallback = QApplication::style()->standardIcon(kIcons[index].fallback);
    return QIcon::fromTheme(QString::fromLatin1(kIcons[index].themeName), fallback);
}
