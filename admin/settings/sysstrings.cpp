#include "admin/settings/sysstrings.h"

#include "admin/kit/kitstrings.h"

namespace {

const KitStringEntry kStrings[] = {
    // Index pages.
    {61222, QT_TRANSLATE_NOOP("AdminStrings", "Services")},
    {61224, QT_TRANSLATE_NOOP("AdminStrings", "SMTP Setup")},
    {61225, QT_TRANSLATE_NOOP("AdminStrings", "Mail Filter")},
    {61226, QT_TRANSLATE_NOOP("AdminStrings", "Internet Settings")},
    {61227, QT_TRANSLATE_NOOP("AdminStrings", "Scheduler")},
    {61228, QT_TRANSLATE_NOOP("AdminStrings", "POP3 Download")},
    {61229, QT_TRANSLATE_NOOP("AdminStrings", "ETRN Download")},
    {61230, QT_TRANSLATE_NOOP("AdminStrings", "Advanced Settings")},
    {61231, QT_TRANSLATE_NOOP("AdminStrings", "System Backup")},
    {61246, QT_TRANSLATE_NOOP("AdminStrings", "Mail Gateway")},
    {61247, QT_TRANSLATE_NOOP("AdminStrings", "Mail Monitoring")},
    {61248, QT_TRANSLATE_NOOP("AdminStrings", "System Options")},
    {61353, QT_TRANSLATE_NOOP("AdminStrings", "Mail Signature")},
    {61556, QT_TRANSLATE_NOOP("AdminStrings", "Change Password")},
    {61595, QT_TRANSLATE_NOOP("AdminStrings", "Anti-Virus Setup")},
    {61636, QT_TRANSLATE_NOOP("AdminStrings", "Administrator")},
    {62727, QT_TRANSLATE_NOOP("AdminStrings", "SMS Notification")},
    {62734, QT_TRANSLATE_NOOP("AdminStrings", "SSL Certificate")},
    {62765, QT_TRANSLATE_NOOP("AdminStrings", "Public Mailbox")},
    // System information.
    {61518, QT_TRANSLATE_NOOP("AdminStrings", "Item")},
    {61519, QT_TRANSLATE_NOOP("AdminStrings", "Value")},
    {61521, QT_TRANSLATE_NOOP("AdminStrings", "Total memory")},
    {61522, QT_TRANSLATE_NOOP("AdminStrings", "Free memory")},
    {61523, QT_TRANSLATE_NOOP("AdminStrings", "Total disk space of the system")},
    {61524, QT_TRANSLATE_NOOP("AdminStrings", "Free disk space of the system")},
    {61525, QT_TRANSLATE_NOOP("AdminStrings", "Total disk space of the mail store ")},
    {61526, QT_TRANSLATE_NOOP("AdminStrings", "Free disk space of the mail store")},
    // Services and their dialog.
    {61506, QT_TRANSLATE_NOOP("AdminStrings", "Running")},
    {61507, QT_TRANSLATE_NOOP("AdminStrings", "Stopped")},
    {61538, QT_TRANSLATE_NOOP("AdminStrings", "Service Name")},
    {61539, QT_TRANSLATE_NOOP("AdminStrings", "Status")},
    {61540, QT_TRANSLATE_NOOP("AdminStrings", "Bind IP")},
    {61541, QT_TRANSLATE_NOOP("AdminStrings", "Port")},
    {61542, QT_TRANSLATE_NOOP("AdminStrings", "Basic Parameters")},
    {61543, QT_TRANSLATE_NOOP("AdminStrings", "Access Control")},
    {61565, QT_TRANSLATE_NOOP("AdminStrings", "Port must ranging between 1 and  65535!")},
    {61624, QT_TRANSLATE_NOOP("AdminStrings", "All local IP")},
    {62848, QT_TRANSLATE_NOOP("AdminStrings", "Connection Limits")},
    {62888, QT_TRANSLATE_NOOP("AdminStrings", "Startup Type")},
    {62889, QT_TRANSLATE_NOOP("AdminStrings", "Automatic")},
    {62890, QT_TRANSLATE_NOOP("AdminStrings", "Manual")},
    {62898, QT_TRANSLATE_NOOP("AdminStrings", "The format is not avaliable.")},
    {SysText::Start, QT_TRANSLATE_NOOP("AdminStrings", "Start")},
    {SysText::Stop, QT_TRANSLATE_NOOP("AdminStrings", "Stop")},
    {SysText::Setup, QT_TRANSLATE_NOOP("AdminStrings", "Setup")},
    {SysText::ServiceConfiguration, QT_TRANSLATE_NOOP("AdminStrings", "Service Configuration")},
    {SysText::AdminPortNoAnswer,
     QT_TRANSLATE_NOOP("AdminStrings",
                       "The administration service did not answer on port %1. This connection "
                       "keeps port %2; restart the administration service to use the new port.")},
    {SysText::AdminPortAfterRestart,
     QT_TRANSLATE_NOOP("AdminStrings",
                       "The new port %1 takes effect when the administration service restarts. "
                       "This connection keeps port %2 until then.")},
    // System options.
    {61465, QT_TRANSLATE_NOOP("AdminStrings", "Mail format is not available.")},
    {61495, QT_TRANSLATE_NOOP("AdminStrings", "Please select mail store path:")},
    {61496, QT_TRANSLATE_NOOP("AdminStrings", "Please select mail queue path:")},
    {61529, QT_TRANSLATE_NOOP("AdminStrings", "Basic Parameters")},
    {61594, QT_TRANSLATE_NOOP("AdminStrings", "Please input DNS server address.")},
    {61608, QT_TRANSLATE_NOOP("AdminStrings", "DNS Setup")},
    {61609, QT_TRANSLATE_NOOP("AdminStrings", "RBL/RWL Setup")},
    {61642, QT_TRANSLATE_NOOP("AdminStrings", "LDAP Options")},
    {61654, QT_TRANSLATE_NOOP("AdminStrings", "Please select backup path:")},
    {61669, QT_TRANSLATE_NOOP("AdminStrings", "Mail Templates")},
    {61714, QT_TRANSLATE_NOOP("AdminStrings", "Please enter an integer between %1 and %2.")},
    {62792,
     QT_TRANSLATE_NOOP("AdminStrings", "Modified LDAP setup information. You must restart this Dorvex.")},
    {62812, QT_TRANSLATE_NOOP("AdminStrings", "Webmail Setup")},
    {62850, QT_TRANSLATE_NOOP("AdminStrings", "The queue path and store path must be different.")},
    {62885, QT_TRANSLATE_NOOP("AdminStrings", "Please select netstore path:")},
    {62934, QT_TRANSLATE_NOOP("AdminStrings", "Please select log path:")},
    {61530, QT_TRANSLATE_NOOP("AdminStrings", "Congratulation Mail")},
    {61531, QT_TRANSLATE_NOOP("AdminStrings", "Quota Warning Mail")},
    {61532, QT_TRANSLATE_NOOP("AdminStrings", "Error Bounce Mail")},
    {61602, QT_TRANSLATE_NOOP("AdminStrings", "Virus Warning Mail")},
    {61667, QT_TRANSLATE_NOOP("AdminStrings", "Mail signing notification")},
    {61668, QT_TRANSLATE_NOOP("AdminStrings", "Mail signing rejected")},
    {62873, QT_TRANSLATE_NOOP("AdminStrings", "Filter Warning Mail")},
    {61334, QT_TRANSLATE_NOOP("AdminStrings", "Domain field contains disallowable characters.")},
    {61626, QT_TRANSLATE_NOOP("AdminStrings", "hours")},
    {61627, QT_TRANSLATE_NOOP("AdminStrings", "minutes")},
    {61628, QT_TRANSLATE_NOOP("AdminStrings", "seconds")},
    {62891, QT_TRANSLATE_NOOP("AdminStrings", "None bulletin")},
    {61634, QT_TRANSLATE_NOOP("AdminStrings", "New password and confirm password do not match.")},
    {SysText::Browse, QT_TRANSLATE_NOOP("AdminStrings", "Browse...")},
    {SysText::ClearDnsCache, QT_TRANSLATE_NOOP("AdminStrings", "Clear DNS Cache")},
};

} // namespace

void AddSystemSetupStrings() {
    KitAddStrings(kStrings);
}
