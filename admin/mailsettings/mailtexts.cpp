#include "admin/mailsettings/mailtexts.h"

#include "admin/kit/kitstrings.h"

namespace {

const KitStringEntry kStrings[] = {
    {61459, QT_TRANSLATE_NOOP("AdminStrings", "Rule Name")},
    {61460, QT_TRANSLATE_NOOP("AdminStrings", "Filter Keywords")},
    {61461, QT_TRANSLATE_NOOP("AdminStrings", "Filter Type")},
    {61462, QT_TRANSLATE_NOOP("AdminStrings", "Filter Content")},
    {62709, QT_TRANSLATE_NOOP("AdminStrings", "Status")},
    {62710, QT_TRANSLATE_NOOP("AdminStrings", "Continue")},
    {61567, QT_TRANSLATE_NOOP("AdminStrings", "Enable")},
    {61568, QT_TRANSLATE_NOOP("AdminStrings", "Disabled")},
    {62707, QT_TRANSLATE_NOOP("AdminStrings", "Continue")},
    {62708, QT_TRANSLATE_NOOP("AdminStrings", "Break")},
    {61571, QT_TRANSLATE_NOOP("AdminStrings", "From")},
    {61572, QT_TRANSLATE_NOOP("AdminStrings", "To")},
    {61573, QT_TRANSLATE_NOOP("AdminStrings", "Cc")},
    {61574, QT_TRANSLATE_NOOP("AdminStrings", "Subject")},
    {61575, QT_TRANSLATE_NOOP("AdminStrings", "Received")},
    {62784, QT_TRANSLATE_NOOP("AdminStrings", "Mail Header")},
    {62840, QT_TRANSLATE_NOOP("AdminStrings", "Body")},
    {62868, QT_TRANSLATE_NOOP("AdminStrings", "Combination Rule")},
    {61576, QT_TRANSLATE_NOOP("AdminStrings", "empty")},
    {61577, QT_TRANSLATE_NOOP("AdminStrings", "missing")},
    {61578, QT_TRANSLATE_NOOP("AdminStrings", "contain (match case)")},
    {62706, QT_TRANSLATE_NOOP("AdminStrings", "contain (not match case)")},
    {62806, QT_TRANSLATE_NOOP("AdminStrings", "not contain(match case)")},
    {62807, QT_TRANSLATE_NOOP("AdminStrings", "not contain(not match case)")},
    {62836, QT_TRANSLATE_NOOP("AdminStrings", "equal (match case)")},
    {62837, QT_TRANSLATE_NOOP("AdminStrings", "equal (not match case)")},
    {62838, QT_TRANSLATE_NOOP("AdminStrings", "not equal (match case)")},
    {62839, QT_TRANSLATE_NOOP("AdminStrings", "not equal (not match case)")},
    {62705, QT_TRANSLATE_NOOP("AdminStrings", "The filter content can't be empty.")},
    {61410, QT_TRANSLATE_NOOP("AdminStrings", "Rule name can't be empty.")},
    {61466, QT_TRANSLATE_NOOP("AdminStrings", "Characters \"<\" or \">\"  are not allowed.")},
    {61587, QT_TRANSLATE_NOOP("AdminStrings", "Delivery mailbox can't be empty.")},
    {61465, QT_TRANSLATE_NOOP("AdminStrings", "Mail format is not available.")},
    {61648, QT_TRANSLATE_NOOP("AdminStrings", "Monitor Rule Name")},
    {61611, QT_TRANSLATE_NOOP("AdminStrings", "Monitored Mailbox")},
    {61613, QT_TRANSLATE_NOOP("AdminStrings", "Monitor for Outgoing Mail")},
    {61612, QT_TRANSLATE_NOOP("AdminStrings", "Monitor for Incoming Mail")},
    {61614, QT_TRANSLATE_NOOP("AdminStrings", "Monitored mailbox and manager's mailbox can't be empty.")},
    {61649, QT_TRANSLATE_NOOP("AdminStrings", "Signature Rule Name")},
    {61650, QT_TRANSLATE_NOOP("AdminStrings", "Signature Required Mailbox")},
    {61651, QT_TRANSLATE_NOOP("AdminStrings", "External Domain Signature Manager")},
    {61652, QT_TRANSLATE_NOOP("AdminStrings", "Local Domain Signature Manager")},
    {61653, QT_TRANSLATE_NOOP("AdminStrings", "The signature requires mailbox not be empty.")},
    {62899, QT_TRANSLATE_NOOP("AdminStrings", "The mail address isn't in your managed domain!")},
    {61263, QT_TRANSLATE_NOOP("AdminStrings", "Name")},
    {61281, QT_TRANSLATE_NOOP("AdminStrings", "Domain")},
    {61264, QT_TRANSLATE_NOOP("AdminStrings", "Full Name")},
    {62777, QT_TRANSLATE_NOOP("AdminStrings", "Company/Department")},
    {61483, QT_TRANSLATE_NOOP("AdminStrings", "Domain")},
    {61484, QT_TRANSLATE_NOOP("AdminStrings", "Server")},
    {61566, QT_TRANSLATE_NOOP("AdminStrings", "Status")},
    {61485, QT_TRANSLATE_NOOP("AdminStrings", "Description")},
    {61478, QT_TRANSLATE_NOOP("AdminStrings", "Domain field cannot be empty.")},
    {61479, QT_TRANSLATE_NOOP("AdminStrings", "ETRN server cannot be empty.")},
    {61480, QT_TRANSLATE_NOOP("AdminStrings", "Domain format is not valid.")},
    {61468, QT_TRANSLATE_NOOP("AdminStrings", "The hostname format is not available.")},
    {61481, QT_TRANSLATE_NOOP("AdminStrings", "Name field cannot be empty.")},
    {61482, QT_TRANSLATE_NOOP("AdminStrings", "Name format is not valid.")},
};

} // namespace

void AddMailSettingsTexts() {
    KitAddStrings(kStrings);
}
