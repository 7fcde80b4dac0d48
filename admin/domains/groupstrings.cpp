#include "admin/domains/groupstrings.h"

#include "admin/kit/kitstrings.h"

namespace {
#define S(id, text)                                                                                          \
    { id, QT_TRANSLATE_NOOP("AdminStrings", text) }
const KitStringEntry kGroupStrings[] = {
    S(61263, "Name"),
    S(61264, "Full Name"),
    S(61267, "Name"),
    S(61268, "Description"),
    S(61276, "Name field can't be empty."),
    S(61277, "Name field contains disallowed characters."),
    S(61278, "Please select group's right."),
    S(61279, "Add Group"),
    S(61280, "Modify Group"),
    S(61281, "Domain"),
    S(61342, "Add group failure."),
    S(61343, "Delete group failure."),
    S(61344, "Modify group failure."),
    S(61465, "Mail format is not available."),
    S(61615, "The User exists."),
    S(61616, "Existing user %1. The operation is invalid."),
    S(61617, "Existing user alias %1. The operation is invalid."),
    S(61618, "Existing group %1. The operation is invalid."),
    S(61684, "CSV Files (*.csv)|*.csv|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||"),
    S(61686, "Export user success."),
    S(61687, "Export user failure."),
    S(61689, "The import file can't be empty."),
    S(61690, "The comment character can't be empty."),
    S(61691, "The separator character can't be empty."),
    S(62777, "Company/Department"),
    S(62779, "Group E-Mail"),
    // Texts without a number of the old tool.
    S(90300, "Select User"),
    S(90301, "Import Group Member"),
};
#undef S
} // namespace

void RegisterGroupStrings() {
    KitAddStrings(kGroupStrings);
}
