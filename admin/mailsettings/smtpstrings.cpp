#include "admin/mailsettings/smtpstrings.h"

#include "admin/kit/kitstrings.h"

namespace {

#define S(id, text)                                                                                          \
    { id, QT_TRANSLATE_NOOP("AdminStrings", text) }
const KitStringEntry kStrings[] = {
    S(61400, "Trusted Hosts"),
    S(61401, "Remote Delivery"),
    S(61465, "Mail format is not available."),
    S(61468, "The hostname format is not available."),
    S(61469, "The name format is not valid."),
    S(61470, "Account"),
    S(61471, "POP3 Server Host"),
    S(61480, "Domain format is not valid."),
    S(61497, "Basic Parameters"),
    S(61498, "Mail From Filter"),
    S(61499, "Open Relay Domains"),
    S(61565, "Port must ranging between 1 and  65535!"),
    S(61566, "Status"),
    S(61567, "Enable"),
    S(61568, "Disabled"),
    S(61585, "POP3 server host can't be empty."),
    S(61586, "POP3 account can't be empty."),
    S(61587, "Delivery mailbox can't be empty."),
    S(61625, "days"),
    S(61626, "hours"),
    S(61627, "minutes"),
    S(61628, "seconds"),
    S(61670, "Rcpt To Filter"),
    S(61671, "Direct Domain Delivery"),
    S(61672, "Domain Name"),
    S(61673, "Delivery Host"),
    S(62794, "With this"),
    S(62795, "Replace this"),
    S(62796, "Mail Header Replace"),
    S(62851, "SMTP Filter"),
    S(62852, "HELO/EHLO Filter"),
    S(62864, "A Class"),
    S(62865, "B Class"),
    S(62866, "C Class"),
    S(62867, "D Class"),
    S(62898, "The format is not avaliable."),
    S(62936, "The user-defined field can't empty!"),
    S(91100, "A field of a rule cannot hold \":\" or \";\"."),
    S(91101, "Add POP3 Account"),
    S(91102, "Modify POP3 Account"),
    S(91103, "Header Detail"),
};
#undef S

} // namespace

void RegisterSmtpStrings() {
    KitAddStrings(kStrings);
}
