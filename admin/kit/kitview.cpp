#include "admin/kit/kitview.h"

#include "admin/client/adminclient.h"
#include "admin/client/admintransport.h"
#include "admin/frame/messages.h"
#include "admin/kit/kitstrings.h"
#include "common/strutil.h"
#include "common/xmldoc.h"

int KitMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon,
               QMessageBox::StandardButtons buttons) {
    return AdminMessage(parent, text, icon, buttons);
}

int KitMessage(QWidget* parent, int stringId, QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
    return AdminMessage(parent, KitString(stringId), icon, buttons);
}

bool KitConfirmWarning(QWidget* parent, const QString& text) {
    return AdminMessage(parent, text, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel,
                        QMessageBox::Cancel) == QMessageBox::Ok;
}

bool SameDomain(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool SameDomain(const std::string& a, const std::string& b) {
    return EqualsNoCase(a, b);
}

bool InRange(const QStringList& range, const QString& domain) {
    for (const QString& entry : range)
        if (SameDomain(entry, domain))
            return true;
    return false;
}

bool KitReportChangeReply(QWidget* parent, const KitReply& reply) {
    if (reply.kind == KitReply::Empty)
        KitReportNoReply(parent);
    else if (reply.kind == KitReply::NoResult)
        KitMessage(parent, KitText::NoResponse, QMessageBox::Critical);
    else if (reply.kind == KitReply::Failure)
        KitMessage(parent, KitText::OperationFailed, QMessageBox::Critical);
    return reply.kind == KitReply::Success;
}

bool KitReportGetReply(QWidget* parent, const KitReply& reply) {
    if (reply.kind == KitReply::NoResult)
        KitMessage(parent, KitText::NoResponse, QMessageBox::Critical);
    return KitReportListReply(parent, reply) && reply.kind == KitReply::Success;
}

bool KitReportListReply(QWidget* parent, const KitReply& reply) {
    if (reply.kind == KitReply::Empty)
        KitReportNoReply(parent);
    else if (reply.kind == KitReply::Failure)
        KitMessage(parent, QString::fromStdString(reply.resultText), QMessageBox::Critical);
    return reply.kind == KitReply::Success || reply.kind == KitReply::NoResult;
}

bool MailboxListInRange(const QStringList& range, const QString& mainDomain, const QString& list) {
    for (const QString& entry : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype at = entry.indexOf(QLatin1Char('@'));
        if (InRange(range, at < 0 ? mainDomain : entry.mid(at + 1)))
            return true;
    }
    return false;
}

QString KitNoReplyText() {
    switch (LastAdminSendOutcome()) {
    case AdminSendOutcome::CertificateRefused:
        return AdminTr(AdminText::CertificateRefused);
    case AdminSendOutcome::Cancelled:
        return {};
    default:
        return KitString(KitText::NoResponse);
    }
}

void KitReportNoReply(QWidget* parent) {
    const QString text = KitNoReplyText();
    if (!text.isEmpty())
        KitMessage(parent, text, QMessageBox::Critical);
}

bool KitReportListResult(QWidget* parent, int result, const CAdminClient& client) {
    if (result == CAdminClient::BadReply) {
        const std::string& text = client.GetResultText();
        KitMessage(parent, text.empty() ? KitString(KitText::SessionEnded) : QString::fromStdString(text),
                   QMessageBox::Critical);
    } else if (result == CAdminClient::NoReply) {
        KitReportNoReply(parent);
    }
    return result == 0;
}

bool KitReportListResults(QWidget* parent, int result1, const CAdminClient& client1, int result2,
                          const CAdminClient& client2) {
    if (result1 == CAdminClient::BadReply)
        KitReportListResult(parent, result1, client1);
    else if (result2 == CAdminClient::BadReply)
        KitReportListResult(parent, result2, client2);
    else if (result1 == CAdminClient::NoReply || result2 == CAdminClient::NoReply)
        KitReportNoReply(parent);
    return result1 == 0 && result2 == 0;
}

bool OpenKitReply(const std::string& reply, CXmlDoc& doc) {
    if (reply.empty() || !doc.SetDoc(reply))
        return false;
    doc.ResetPos();
    return doc.FindElem("protocol");
}

KitReply JudgeKitReply(const std::string& reply) {
    KitReply judged;
    judged.text = reply;
    if (reply.empty())
        return judged;
    CXmlDoc doc;
    doc.SetDoc(reply);
    doc.ResetPos();
    if (!doc.IsWellFormed() || !doc.FindElem("protocol")) {
        judged.kind = KitReply::Failure; // not an answer of the protocol
        return judged;
    }
    if (!doc.FindChildElem("result")) {
        judged.kind = KitReply::NoResult;
        return judged;
    }
    judged.resultText = doc.GetChildData();
    judged.kind = judged.resultText == "success" ? KitReply::Success : KitReply::Failure;
    return judged;
}

CKitView::CKitView(IViewConnection* connection, QWidget* parent)
    : QWidget(parent), m_connection(connection) {}

CKitView::~CKitView() {
    for (QObject* child : findChildren<QObject*>())
        child->disconnect();
}

void CKitView::CopyConnectionData() {
    if (!m_connection)
        return;
    m_mainDomain = m_connection->GetMainDomain();
    m_userType = m_connection->GetUserType();
    m_adminRange = m_connection->GetAdminRange();
}

void CKitView::SetMainDomain(const QString& domain) {
    m_mainDomain = domain;
    if (m_connection)
        m_connection->SetMainDomain(domain);
}
