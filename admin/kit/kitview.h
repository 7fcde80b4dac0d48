#pragma once

// The base of every feature view: the form widget, the connection it lives in, the copy of
// the connection data taken at each refresh, and the result-to-message mapping.

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>

#include "admin/frame/features.h"

class CAdminClient;
class CXmlDoc;

// Message box with the system name as caption (through AdminMessage, which tests replace).
int KitMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon,
               QMessageBox::StandardButtons buttons = QMessageBox::Ok);
int KitMessage(QWidget* parent, int stringId, QMessageBox::Icon icon,
               QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// A warning with OK and Cancel, Cancel pressed by Enter; true when OK was chosen (an action
// that cannot be undone asks this way).
bool KitConfirmWarning(QWidget* parent, const QString& text);

// Domain names and admin ranges compare without regard to case everywhere.
bool SameDomain(const QString& a, const QString& b);
bool SameDomain(const std::string& a, const std::string& b);
bool InRange(const QStringList& range, const QString& domain);
// A ";"-separated mailbox list has an entry in the range; an entry without "@" is a mailbox of
// the primary domain.
bool MailboxListInRange(const QStringList& range, const QString& mainDomain, const QString& list);

// The result of a list request of the command layer: 2 shows the client's kept
// text or 62849, 3 shows 61451, both with the error icon; other values show nothing. Returns
// true on 0.
bool KitReportListResult(QWidget* parent, int result, const CAdminClient& client);
// Two list requests: 2 from either first, then 3 from either. True when both are 0.
bool KitReportListResults(QWidget* parent, int result1, const CAdminClient& client1, int result2,
                          const CAdminClient& client2);

// The message for a request that brought no reply: 61451, or that the server's certificate
// was not trusted; empty when the administrator cancelled the wait (nothing to tell).
QString KitNoReplyText();
void KitReportNoReply(QWidget* parent);

// A reply to a request with the view's own text.
struct KitReply {
    enum Kind { Empty, NoResult, Success, Failure } kind = Empty;
    std::string resultText; // the result's data when there is one
    std::string text;       // the whole reply
    bool Ok() const { return kind == Success || kind == NoResult; }
};
KitReply JudgeKitReply(const std::string& reply);
// The messages of a reply to the view's own request, each with the error icon; true when the
// request may be taken as done. A change (add, modify, delete): no reply, 61451 without a
// result, 61464 for a refusal. A get: the refusal's own text, and a reply without a result
// holds nothing to edit (61451). A list: the refusal's own text; a reply without a result lists.
bool KitReportChangeReply(QWidget* parent, const KitReply& reply);
bool KitReportGetReply(QWidget* parent, const KitReply& reply);
bool KitReportListReply(QWidget* parent, const KitReply& reply);
// Makes the reply's "protocol" element the doc's current element (FindChildElem then walks
// its children); false for an empty or broken reply.
bool OpenKitReply(const std::string& reply, CXmlDoc& doc);

class CKitView : public QWidget, public IFeatureView {
  public:
    explicit CKitView(IViewConnection* connection, QWidget* parent = nullptr);
    // Cuts the signals of the form's widgets before they are torn down.
    ~CKitView() override;

    QWidget* Widget() override { return this; }
    void Refresh() override {}

    IViewConnection* Connection() const { return m_connection; }
    // Copies the primary domain, the administrator type and the range from the connection
    // (kept as they were without one).
    void CopyConnectionData();
    const QString& MainDomain() const { return m_mainDomain; }
    int UserType() const { return m_userType; }
    const QStringList& AdminRange() const { return m_adminRange; }
    bool IsDomainAdmin() const { return m_userType == 1; }
    // A domain administrator sees a domain only when it is in the range.
    bool MaySee(const QString& domain) const { return !IsDomainAdmin() || InRange(m_adminRange, domain); }
    // Writes the primary domain back to the connection and keeps it.
    void SetMainDomain(const QString& domain);

    int Message(int stringId, QMessageBox::Icon icon,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok) {
        return KitMessage(this, stringId, icon, buttons);
    }
    int Message(const QString& text, QMessageBox::Icon icon,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok) {
        return KitMessage(this, text, icon, buttons);
    }

  protected:
    IViewConnection* m_connection;
    QString m_mainDomain;
    int m_userType = 0;
    QStringList m_adminRange;
};
