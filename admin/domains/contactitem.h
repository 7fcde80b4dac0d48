#pragma once

// The public contact record of the address book (admin module 129), its request markup and
// the reading of one listed entry, shared by the contact view, its sheet, import and export.

#include <QString>

#include <string>

class CAdminRequest;

struct ContactItem {
    int type = 1; // 1 outside contact, 0 server account
    QString cn, sn, mail, uid, homepostaladdress, homephone, otherfacsimiletelephonenumber, mobile, c, st, l,
        postalcode, postaladdress, o, ou, physicaldeliveryofficename, telephonenumber,
        facsimiletelephonenumber, pager, ipphone, title;
};

// The 19 fields of the contact file in their fixed order: caption number and member; the
// name (index 0) fills cn and sn.
struct ContactFileField {
    int captionId;
    QString ContactItem::*member;
};
inline constexpr int kContactFileFields = 19;
const ContactFileField* ContactFileFields();

// The contact's markup inside the request's open element; false (nothing added) without a name.
bool BuildContactItemXml(CAdminRequest& request, const ContactItem& contact);
// Fills the contact from one listed item's markup; false without an item or a name.
bool ParseContactItem(ContactItem& contact, const std::string& itemMarkup);
