#include "admin/kit/kitstrings.h"
#include "admin/users/userimportexport.h"

namespace {
#define S(id, text)                                                                                          \
    { id, QT_TRANSLATE_NOOP("AdminStrings", text) }
const KitStringEntry kImportStrings[] = {
    S(61263, "Name"),
    S(61264, "Full Name"),
    S(61674, "The export file can't be empty."),
    S(61675, "Password"),
    S(61676, "Full name"),
    S(61677, "Home telephone"),
    S(61678, "Mobile telephone"),
    S(61679, "Home address "),
    S(61680, "Company/Department"),
    S(61681, "Job title"),
    S(61682, "Office"),
    S(61683, "Office telephone"),
    S(61684, "CSV Files (*.csv)|*.csv|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||"),
    S(61685, "Mailbox"),
    S(61686, "Export user success."),
    S(61687, "Export user failure."),
    S(61688, "Import User"),
    S(61689, "The import file can't be empty."),
    S(61690, "The comment character can't be empty."),
    S(61691, "The separator character can't be empty."),
    S(61692, "Import file field"),
    S(61693, "User info field"),
    S(61694, "Mailbox"),
    S(61695, "Result"),
    S(62696, "Success."),
    S(62697, "Failure."),
    S(62698, "Failure, invalid address."),
    S(62699, "Failure, mailbox has existed."),
    S(62701, "Failure, mailbox count has reached domain limit."),
    S(62702, "Failure, mailbox storage has reached domain limit."),
    S(62703, "Fix password can't be empty."),
    S(62935, "The server name/IP can't empty!"),
    // Texts without a number of the old tool.
    S(90720, "Export User"),
    S(90721, "The server has no Windows accounts to import."),
    S(90722, "New password"),
    S(90723, "Save passwords..."),
    S(90724, "The new passwords are shown here only once: save them now or note them."),
    S(90725, "Export"),
    S(90726, "The passwords were saved to %1, readable by you alone."),
};
#undef S
} // namespace

void RegisterUserImportStrings() {
    KitAddStrings(kImportStrings);
}
