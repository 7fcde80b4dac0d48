#include "common/strutil.h"
#include "server/addressbook/ldapaddressbook.h"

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
