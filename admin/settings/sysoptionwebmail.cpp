#include "admin/settings/sysoptionwebmail.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/client/adminrequest.h"
#include "admin/client/admintext.h"
#include "admin/frame/messages.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/settings/sysoptionview.h"
#include "common/digests.h"
#include "common/xmldoc.h"

namespace {

constexpr int kSignatureLimit = 4096;
constexpr uint64_t kFactors[] = {3600, 60, 1};

QString DefaultSignature() {
    return QStringLiteral("\r\n\r\n") + QString(57, QLatin1Char('_')) +
           QStringLiteral("\r\nMessage sent using ") + AdminSystemName() + QStringLiteral("\r\n");
}

bool On(const std::string& data) {
    return KitLeadingNumber(QString::fromStdString(data).trimmed()) != 0;
}

} // namespace

CAdvancedWebmailPage::CAdvancedWebmailPage() : CKitSettingsPage(KitString(62812)) {
    auto* layout = new QVBoxLayout(this);
    m_noDomainList =
        KitCheck(1395, KitTr("Display a domain textbox instead of a domain dropdown list"), this);
    m_webAdmin = KitCheck(1397, KitTr("Allow web-based server administration"), this);
    m_showWebAdmin = KitCheck(1396, KitTr("Display the web-based administration link"), this);
    m_getPassword = KitCheck(1471, KitTr("Display the getting password link"), this);
    m_autoLogin = KitCheck(1472, KitTr("Webmail allows automatically login"), this);
    m_html = KitCheck(1498, KitTr("HTML format for webmail signature"), this);
    for (QCheckBox* box : {m_noDomainList, m_webAdmin, m_showWebAdmin, m_getPassword, m_autoLogin, m_html})
        layout->addWidget(box);
    for (QCheckBox* box : {m_webAdmin, m_showWebAdmin, m_getPassword, m_autoLogin})
        box->setChecked(true);
    layout->addWidget(new QLabel(KitTr("Webmail signature"), this));
    m_signature = KitMultiEdit(1411, kSignatureLimit, this);
    KitShowLines(m_signature, DefaultSignature());
    layout->addWidget(m_signature, 1);
    const QStringList units = {KitString(61626), KitString(61627), KitString(61628)};
    m_session = {KitEdit(1440, 6, KitDigits, this), KitCombo(1441, units, this)};
    m_autosaveEvery = {KitEdit(1442, 6, KitDigits, this), KitCombo(1158, units, this)};
    m_session.edit->setText(QStringLiteral("30"));
    m_autosaveEvery.edit->setText(QStringLiteral("5"));
    for (QLineEdit* edit : {m_session.edit, m_autosaveEvery.edit})
        edit->setMaximumWidth(80);
    auto* form = new QFormLayout;
    auto* sessionRow = new QHBoxLayout;
    sessionRow->addWidget(m_session.edit);
    sessionRow->addWidget(m_session.unit);
    form->addRow(KitTr("Webmail session time out"), sessionRow);
    m_autosave = KitCheck(1443, KitTr("Autosave"), this);
    m_autosave->setChecked(true);
    auto* autosaveRow = new QHBoxLayout;
    autosaveRow->addWidget(m_autosave);
    autosaveRow->addWidget(new QLabel(KitTr("Every"), this));
    autosaveRow->addWidget(m_autosaveEvery.edit);
    autosaveRow->addWidget(m_autosaveEvery.unit);
    autosaveRow->addWidget(new QLabel(KitTr("save message to \"Draft\""), this));
    form->addRow(autosaveRow);
    m_cookie = KitCheck(1468, KitTr("Webmail enable session cookie"), this);
    form->addRow(m_cookie);
    m_board = KitCombo(1474, {KitString(62891)}, this);
    form->addRow(KitTr("Bulletin board folder"), m_board);
    m_setupSms = KitCheck(1444, KitTr("Allow user to modify SMS settings via webmail."), this);
    m_sendSms = KitCheck(1445, KitTr("Allow user to send SMS via webmail."), this);
    m_setupSms->setChecked(true);
    m_sendSms->setChecked(true);
    form->addRow(m_setupSms);
    form->addRow(m_sendSms);
    layout->addLayout(form);
    for (const Duration* field : {&m_session, &m_autosaveEvery}) {
        field->unit->setCurrentIndex(1);
        const Duration copy = *field;
        connect(field->unit, &QComboBox::activated, this,
                [copy](int unit) { KitSetLimit(copy.edit, unit == 0 ? 4 : 6); });
    }
    WatchControls();
    connect(m_webAdmin, &QCheckBox::clicked, this, [this](bool on) {
        if (!on)
            m_showWebAdmin->setChecked(false);
        ShowEnabling();
    });
    for (QCheckBox* box : {m_setupSms, m_autosave})
        connect(box, &QCheckBox::clicked, this, [this] { ShowEnabling(); });
    connect(m_board, &QComboBox::activated, this, [this] { m_unmatchedBoard.clear(); });
    ShowEnabling();
}

void CAdvancedWebmailPage::ShowEnabling() {
    m_showWebAdmin->setEnabled(m_webAdmin->isChecked());
    m_sendSms->setEnabled(m_setupSms->isChecked());
    m_autosaveEvery.edit->setEnabled(m_autosave->isChecked());
    m_autosaveEvery.unit->setEnabled(m_autosave->isChecked());
}

void CAdvancedWebmailPage::ShowDuration(const Duration& field, uint64_t seconds) {
    if (seconds == 0) {
        field.edit->setText(QStringLiteral("0"));
        return;
    }
    const int unit = seconds % 3600 == 0 ? 0 : seconds % 60 != 0 ? 2 : 1;
    field.unit->setCurrentIndex(unit);
    KitShowText(field.edit, QString::number(seconds / kFactors[unit]), unit == 0 ? 4 : 6);
}

uint64_t CAdvancedWebmailPage::Seconds(const Duration& field) {
    const int unit = std::clamp(field.unit->currentIndex(), 0, 2);
    return KitLeadingNumber(field.edit->text()) * kFactors[unit];
}

void CAdvancedWebmailPage::Load(CXmlDoc& reply) {
    ReadReplySection(reply, "parameter", [this](const std::string& tag, const std::string& data) {
        if (tag == "notdisplaydomains")
            m_noDomainList->setChecked(On(data));
    });
    std::string board;
    ReadReplySection(reply, "webmail", [&](const std::string& tag, const std::string& data) {
        const std::pair<const char*, QCheckBox*> flags[] = {{"notdisplaydomains", m_noDomainList},
                                                            {"displaywebadmin", m_showWebAdmin},
                                                            {"allowwebadmin", m_webAdmin},
                                                            {"autosavetodraft", m_autosave},
                                                            {"allowsetupsms", m_setupSms},
                                                            {"allowsendsm", m_sendSms},
                                                            {"enablecookie", m_cookie},
                                                            {"allowgetpassword", m_getPassword},
                                                            {"allowautologin", m_autoLogin}};
        for (const auto& [name, box] : flags)
            if (tag == name)
                box->setChecked(On(data));
        const uint64_t number = KitLeadingNumber(QString::fromStdString(data).trimmed());
        if (tag == "webmailsigntexttype")
            m_html->setChecked(number == 0);
        else if (tag == "sessiontimeout")
            ShowDuration(m_session, number);
        else if (tag == "autosavetimespan")
            ShowDuration(m_autosaveEvery, number == 0 ? 300 : number);
        else if (tag == "pubboardfolder")
            board = data;
        else if (tag == "webmailsignature")
            KitShowLines(m_signature, QString::fromUtf8(DecodeBase64Value(data)));
    });
    m_mailboxes.clear();
    m_board->clear();
    m_board->addItem(KitString(62891));
    reply.ResetChildPos();
    if (reply.FindChildElem("pubmailbox")) {
        reply.IntoElem();
        while (reply.FindChildElem("item")) {
            reply.IntoElem();
            if (reply.FindChildElem("name")) {
                PublicMailboxEntry entry{reply.GetChildData(), {}};
                entry.display = QString::fromStdU16String(DecodeImapUtf7(entry.stored));
                m_mailboxes.push_back(entry);
                m_board->addItem(entry.display);
            }
            reply.OutOfElem();
        }
        reply.OutOfElem();
    }
    // Only an exact match selects a mailbox; another stored name stays as it is.
    m_unmatchedBoard.clear();
    m_board->setCurrentIndex(0);
    if (!board.empty()) {
        const auto match = std::find_if(m_mailboxes.begin(), m_mailboxes.end(),
                                        [&](const PublicMailboxEntry& e) { return e.stored == board; });
        if (match != m_mailboxes.end()) {
            m_board->setCurrentIndex(static_cast<int>(match - m_mailboxes.begin()) + 1);
        } else {
            m_unmatchedBoard = board;
            m_board->setCurrentIndex(-1);
        }
    }
    ShowEnabling();
}

bool CAdvancedWebmailPage::Store() {
    return KitCheckLength(this, m_signature, kSignatureLimit);
}

void CAdvancedWebmailPage::WriteBody(CAdminRequest& request) const {
    const int board = m_board->currentIndex();
    const std::string folder = board > 0 && board <= static_cast<int>(m_mailboxes.size())
                                   ? m_mailboxes[static_cast<size_t>(board - 1)].stored
                                   : m_unmatchedBoard;
    const uint64_t autosave = Seconds(m_autosaveEvery);
    request.Open("webmail")
        .Flag("notdisplaydomains", m_noDomainList->isChecked())
        .Flag("allowwebadmin", m_webAdmin->isChecked())
        .Flag("displaywebadmin", m_webAdmin->isChecked() && m_showWebAdmin->isChecked())
        .Base64Text("webmailsignature", KitLines(m_signature).toStdString())
        .Number("webmailsigntexttype", m_html->isChecked() ? 0 : 1)
        .Number("sessiontimeout", Seconds(m_session))
        .Flag("autosavetodraft", m_autosave->isChecked())
        .Number("autosavetimespan", autosave == 0 ? 300 : autosave)
        .Flag("allowsetupsms", m_setupSms->isChecked())
        .Flag("allowsendsm", m_sendSms->isChecked())
        .Flag("enablecookie", m_cookie->isChecked())
        .Flag("allowgetpassword", m_getPassword->isChecked())
        .Flag("allowautologin", m_autoLogin->isChecked())
        .Text("pubboardfolder", folder)
        .Close();
}
