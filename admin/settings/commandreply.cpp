#include "admin/settings/commandreply.h"

#include "admin/kit/kitstrings.h"

KitReply::Kind ReportCommandReply(QWidget* parent, const KitReply& reply, int successId, int failureId) {
    switch (reply.kind) {
    case KitReply::Empty:
        KitReportNoReply(parent);
        break;
    case KitReply::NoResult:
        KitMessage(parent, KitText::NoResponse, QMessageBox::Critical);
        break;
    case KitReply::Success:
        if (successId)
            KitMessage(parent, successId, QMessageBox::Information);
        break;
    case KitReply::Failure:
        if (failureId)
            KitMessage(parent, failureId, QMessageBox::Critical);
        else
            KitMessage(parent, QString::fromStdString(reply.resultText), QMessageBox::Critical);
        break;
    }
    return reply.kind;
}
