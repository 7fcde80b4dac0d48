#include "admin/domains/contactstrings.h"

#include "admin/kit/kitstrings.h"

namespace {
#define S(id, text)                                                                                          \
    { id, QT_TRANSLATE_NOOP("AdminStrings", text) }
const KitStringEntry kContactStrings[] = {
    S(61674, "The export file can't be empty."),
    S(61689, "The import file can't be empty."),
    S(61690, "The comment character can't be empty."),
    S(61691, "The separator character can't be empty."),
    S(62755, "Name"),
    S(62756, "Phone"),
    S(62757, "E-Mail"),
    S(62758, "Please ensure the LDAP service is running."),
    S(62759, "Add account failure. Please try again."),
    S(62760, "Delete the account failure. Please try again."),
    S(62761, "Modify the account failure. Please try again."),
    S(62762, "An account of the same name already exists."),
    S(62763, "The account does not exist."),
    S(62764, "Get account list failure."),
    S(62799, "Type"),
    S(62800, "Inside"),
    S(62801, "Outside"),
    S(62813, "Name"),
    S(62814, "E-Mail"),
    S(62815, "Home Fax"),
    S(62816, "Home Telephone"),
    S(62817, "Mobile Telephone"),
    S(62818, "Home Address"),
    S(62819, "Company"),
    S(62820, "Country/Region"),
    S(62821, "State/Province"),
    S(62822, "Company City"),
    S(62823, "Company Address"),
    S(62824, "Post Code"),
    S(62825, "Department"),
    S(62826, "Job Title"),
    S(62827, "Office"),
    S(62828, "Office Telephone"),
    S(62829, "Office Fax"),
    S(62830, "Pager"),
    S(62831, "IP Telephone"),
    S(62832, "Export Contact Failure"),
    S(62833, "Export Contact Success"),
    S(62834, "CSV Files (*.csv)|*.csv|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||"),
    S(62835, "Import Contact"),
    S(62847, "Full Name"),
    S(62855, "Import File Filed"),
    S(62856, "Contact Info Field"),
    S(62857, "Can not have repeat field value and must have Name Field"),
    S(62874, "#Outside Contact"),
    // Texts without a number of the old tool.
    S(90710, "Add User"),
    S(90711, "General"),
    S(90712, "Home"),
    S(90713, "Business"),
    S(90714, "Modify the user's information in the \"Users\""),
    S(90715, "Import"),
    S(90716, "Export"),
    S(90717, "Export Public Contact"),
};
#undef S
} // namespace

void RegisterContactStrings() {
    KitAddStrings(kContactStrings);
}
