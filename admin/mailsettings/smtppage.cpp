#include "admin/mailsettings/smtppage.h"

#include "admin/kit/kitlistview.h"
#include "admin/kit/kitstrings.h"
#include "common/digests.h"
#include "common/xmldoc.h"

void ForEachGroupChild(CXmlDoc& reply, std::string_view group,
                       const std::function<void(const std::string& tag, const QString& value)>& visit) {
    reply.ResetChildPos();
    while (reply.FindChildElem(group)) {
        reply.IntoElem();
        while (reply.FindChildElem())
            visit(reply.GetChildTagName(), QString::fromStdString(reply.GetChildData()));
        reply.OutOfElem();
    }
    reply.ResetChildPos();
}

const char* FlagText(bool on) {
    return on ? "1" : "0";
}

std::string Utf8(const QString& text) {
    return text.toStdString();
}

std::string PasswordWireText(const QString& typed, bool stored) {
    if (typed.isEmpty() && stored)
        return kSecretPlaceholder;
    return EncodeBase64Value(Utf8(typed));
}

CKitReportList* NewRuleList(int id, int firstCaption, int firstWidth, int secondCaption, int secondWidth,
                            QWidget* parent) {
    auto* list = new CKitReportList(id, parent);
    list->AddColumn(KitString(firstCaption), firstWidth);
    list->AddColumn(KitString(secondCaption), secondWidth);
    list->SetSortedInsertion(false);
    list->setSortingEnabled(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}
