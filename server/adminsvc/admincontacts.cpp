// Public contacts (module 129): the address book answers each request with
// the request and reply documents.
#include "server/addressbook/ldapaddressbook.h"
#include "server/adminsvc/adminhandlers.h"

namespace {

void RunContactHandler(AdminRequest& r, void (CLdapAddressBook::*handler)()) {
    CLdapAddressBook book(&r.request, &r.reply);
    (book.*handler)();
}

} // namespace

void AdminAddContact(AdminRequest& r) {
    RunContactHandler(r, &CLdapAddressBook::AddContact);
}

void AdminDeleteContacts(AdminRequest& r) {
    RunContactHandler(r, &CLdapAddressBook::DeleteContacts);
}

void AdminModifyContact(AdminRequest& r) {
    RunContactHandler(r, &CLdapAddressBook::ModifyContact);
}

void AdminListContacts(AdminRequest& r) {
    RunContactHandler(r, &CLdapAddressBook::ListContacts);
}
