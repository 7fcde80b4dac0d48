#include <array>

#include "common/strutil.h"
#include "server/addressbook/contactfields.h"
#include "server/addressbook/ldapaddressbook.h"

const std::array<ContactField, 20>& ContactFields() {
    static const std::array<ContactField, 20> fields = {{
        {"cn", &ContactRecord::cn},
        {"sn", &ContactRecord::sn},
        {"mail", &ContactRecord::mail},
        {"homepostaladdress", &ContactRecord::homepostaladdress},
        {"homephone", &ContactRecord::homephone},
        {"otherfacsimiletelephonenumber", &ContactRecord::otherfacsimiletelephonenumber},
        {"mobile", &ContactRecord::mobile},
        {"c", &ContactRecord::c},
        {"st", &ContactRecord::st},
        {"l", &ContactRecord::l},
        {"postalcode", &ContactRecord::postalcode},
        {"postaladdress", &ContactRecord::postaladdress},
        {"o", &ContactRecord::o},
        {"ou", &ContactRecord::ou},
        {"physicaldeliveryofficename", &ContactRecord::physicaldeliveryofficename},
        {"telephonenumber", &ContactRecord::telephonenumber},
        {"facsimiletelephonenumber", &ContactRecord::facsimiletelephonenumber},
        {"pager", &ContactRecord::pager},
        {"ipphone", &ContactRecord::ipphone},
        {"title", &ContactRecord::title},
    }};
    return fields;
}

bool ParseContactItem(ContactRecord& contact, std::string_view itemXml) {
    contact = ContactRecord();
    CXmlDoc doc;
    if (!doc.SetDoc(itemXml) || !doc.FindElem("item"))
        return false;
    doc.IntoElem();
    while (doc.FindElem()) {
        std::string tag = ToLower(doc.GetTagName());
        std::vector<std::string> values;
        while (doc.FindChildElem("item"))
            values.push_back(doc.GetChildData());
        if (values.empty())
            continue;
        if (tag == "type") {
            contact.type = std::atoi(values[0].c_str());
            continue;
        }
        for (const ContactField& field : ContactFields()) {
            if (tag != field.name)
                continue;
            std::string& target = contact.*field.member;
            if (tag == "mail") {
                for (const std::string& value : values)
                    target += (target.empty() ? "" : ";") + value;
            } else {
                target = values[0];
            }
        }
    }
    return !contact.cn.empty();
}
