#include "admin/mailsettings/mailrulekind.h"

#include <QtGlobal>

namespace {
// Each dialog class keeps its own header click state while the program runs.
KitSortState g_monitorAdd, g_monitorEdit, g_signAdd, g_signEdit;
} // namespace

const MailRuleKind kMonitorRules = {
    12,
    11,
    12,
    1160,
    1156,
    1157,
    1158,
    1159,
    "monitorid",
    "monitorname",
    "monitoredmailbox",
    "sendmanagementmailbox",
    "recvmanagementmailbox",
    {61648, 61611, 61613, 61612},
    QT_TRANSLATE_NOOP("Admin", "Add Mail Monitor Rule"),
    QT_TRANSLATE_NOOP("Admin", "Edit Mail Monitor Rule"),
    1200,
    QT_TRANSLATE_NOOP("Admin", "Monitor rule name"),
    QT_TRANSLATE_NOOP("Admin", "Monitored mailbox"),
    QT_TRANSLATE_NOOP("Admin", "Monitored mailbox"),
    {1164, 1165, 1166},
    QT_TRANSLATE_NOOP("Admin", "Monitor for outgoing mail"),
    {2060, 2071, 2074},
    QT_TRANSLATE_NOOP("Admin", "Monitor for incoming mail"),
    {2059, 2073, 2072},
    61614,
    &g_monitorAdd,
    &g_monitorEdit,
};

const MailRuleKind kSignRules = {
    13,
    12,
    13,
    1222,
    1218,
    1219,
    1220,
    1221,
    "mailsignid",
    "mailsignname",
    "needmailsignmailbox",
    "remotemanagementmailbox",
    "localmanagementmailbox",
    {61649, 61650, 61651, 61652},
    QT_TRANSLATE_NOOP("Admin", "Add Mail Signature Rule"),
    QT_TRANSLATE_NOOP("Admin", "Edit Mail Signature Rule"),
    1206,
    QT_TRANSLATE_NOOP("Admin", "Signature rule name"),
    QT_TRANSLATE_NOOP("Admin", "Signature required mailbox"),
    QT_TRANSLATE_NOOP("Admin", "Need to sign when send mail"),
    {1211, 1212, 1213},
    QT_TRANSLATE_NOOP("Admin", "External domain signature manager"),
    {1208, 1214, 1215},
    QT_TRANSLATE_NOOP("Admin", "Local domain signature manager"),
    {1209, 1216, 1217},
    61653,
    &g_signAdd,
    &g_signEdit,
};
