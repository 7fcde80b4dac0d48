#include "admin/domains/contactitem.h"

#include <QStringList>

#include "admin/client/adminrequest.h"
#include "common/xmldoc.h"

namespace {

using Member = QString ContactItem::*;

struct WireField {
    const char* name;
    Member member;
};

// Request order after cn and type; mail is written apart (one item per address).
constexpr WireField kWireFields[] = {
    {"sn", &ContactItem::sn},
    {"mail", &ContactItem::mail},
    {"homephone", &ContactItem::homephone},
    {"homepostaladdress", &ContactItem::homepostaladdress},
    {"mobile", &ContactItem::mobile},
    {"otherfacsimiletelephonenumber", &ContactItem::otherfacsimiletelephonenumber},
    {"o", &ContactItem::o},
    {"c", &ContactItem::c},
    {"st", &ContactItem::st},
    {"l", &ContactItem::l},
    {"postaladdress", &ContactItem::postaladdress},
    {"postalcode", &ContactItem::postalcode},
    {"title", &ContactItem::title},
    {"ou", &ContactItem::ou},
    {"physicaldeliveryofficename", &ContactItem::physicaldeliveryofficename},
    {"telephonenumber", &ContactItem::telephonenumber},
    {"facsimiletelephonenumber", &ContactItem::facsimiletelephonenumber},
    {"pager", &ContactItem::pager},
    {"ipphone", &ContactItem::ipphone},
    {"uid", &ContactItem::uid},
};

constexpr ContactFileField kFileFields[kContactFileFields] = {
    {62813, &ContactItem::cn},
    {62814, &ContactItem::mail},
    {62815, &ContactItem::otherfacsimiletelephonenumber},
    {62816, &ContactItem::homephone},
    {62817, &ContactItem::mobile},
    {62818, &ContactItem::homepostaladdress},
    {62819, &ContactItem::o},
    {62820, &ContactItem::c},
    {62821, &ContactItem::st},
    {62822, &ContactItem::l},
    {62823, &ContactItem::postaladdress},
    {62824, &ContactItem::postalcode},
    {62825, &ContactItem::ou},
    {62826, &ContactItem::title},
    {62827, &ContactItem::physicaldeliveryofficename},
    {62828, &ContactItem::telephonenumber},
    {62829, &ContactItem::facsimiletelephonenumber},
    {62830, &ContactItem::pager},
    {62831, &ContactItem::ipphone},
};

} // namespace

const ContactFileField* ContactFileFields() {
    return kFileFields;
}

bool BuildContactItemXml(CAdminRequest& request, const ContactItem& contact) {
    if (contact.cn.isEmpty())
        return false;
    request.Open("item");
    request.Open("cn").Text("item", contact.cn.toStdString()).Close();
    request.Open("type").Text("item", contact.type == 1 ? "1" : "0").Close();
    for (const WireField& field : kWireFields) {
        const QString& value = contact.*field.member;
        if (value.isEmpty())
            continue;
        request.Open(field.name);
        if (field.member == &ContactItem::mail) {
            for (const QString& address : value.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                request.Text("item", address.toStdString());
        } else {
            request.Text("item", value.toStdString());
        }
        request.Close();
    }
    request.Close();
    return true;
}

bool ParseContactItem(ContactItem& contact, const std::string& itemMarkup) {
    CXmlDoc doc;
    if (!doc.SetDoc(itemMarkup) || !doc.FindElem("item"))
        return false;
    while (doc.FindChildElem()) {
        // The directory hands back its own spelling of the names ("homePostalAddress").
        const QString tag = QString::fromStdString(doc.GetChildTagName());
        Member member =
            tag.compare(QLatin1String("cn"), Qt::CaseInsensitive) == 0 ? &ContactItem::cn : nullptr;
        for (const WireField& field : kWireFields)
            if (tag.compare(QLatin1String(field.name), Qt::CaseInsensitive) == 0)
                member = field.member;
        if (!member)
            continue;
        doc.IntoElem();
        QStringList values;
        while (doc.FindChildElem("item")) {
            values << QString::fromStdString(doc.GetChildData());
            if (member != &ContactItem::mail)
                break;
        }
        doc.OutOfElem();
        contact.*member = values.join(QLatin1Char(';'));
    }
    return !contact.cn.isEmpty();
}
