#include "admin/mailsettings/pop3accdlg.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <ctime>

#include "admin/client/inputcheck.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/mailsettings/smtppage.h"
#include "admin/mailsettings/smtpstrings.h"
#include "common/xmldoc.h"

namespace {

constexpr int kFlagCount = 6;
const QString kDefaultFlags = QStringLiteral("111110");

} // namespace

CHeaderDetailDlg::CHeaderDetailDlg(const QString& flags, const QString& field, QWidget* parent)
    : CKitDialog(parent), flags(flags), field(field) {
    setWindowTitle(KitString(91103));
}

void CHeaderDetailDlg::OnInitDialog() {
    // Older accounts stored fewer flags: X-Envelope-To on and the user-defined field off.
    if (flags.size() < 4)
        flags = kDefaultFlags;
    else if (flags.size() < kFlagCount)
        flags = flags.left(4) + QStringLiteral("10");
    auto* layout = new QVBoxLayout(this);
    const int ids[kFlagCount] = {1540, 1541, 1542, 1543, 1559, 1560};
    const char* captions[kFlagCount] = {"To",          "Cc", "Delivered-To", "Received", "X-Envelope-To",
                                        "user-defined"};
    for (int i = 0; i < kFlagCount; ++i) {
        m_boxes[i] = KitCheck(ids[i], KitTr(captions[i]), this);
        m_boxes[i]->setChecked(flags[i] == QLatin1Char('1'));
        layout->addWidget(m_boxes[i]);
        connect(m_boxes[i], &QCheckBox::clicked, this,
                [this, i](bool on) { flags[i] = on ? QLatin1Char('1') : QLatin1Char('0'); });
    }
    m_field = KitEdit(1561, 64, KitPlain, this);
    m_field->setText(field);
    layout->addWidget(m_field);
    AddOkCancel(layout);
}

bool CHeaderDetailDlg::OnOK() {
    if (m_boxes[kFlagCount - 1]->isChecked() && m_field->text().isEmpty()) {
        KitMessage(this, 62936, QMessageBox::Warning);
        return false;
    }
    field = m_field->text();
    return true;
}

CPop3AccountDlg::CPop3AccountDlg(Mode mode, QWidget* parent) : CKitDialog(parent), m_mode(mode) {
    setWindowTitle(KitString(mode == Add ? 91101 : 91102));
    m_enable = KitCheck(2137, KitTr("Enable"), this);
    m_user = KitEdit(1022, 64, KitPlain, this);
    m_password = KitEdit(1023, 64, KitPassword, this);
    m_host = KitEdit(2133, 128, KitPlain, this);
    m_port = KitEdit(2134, 5, KitDigits, this);
    m_ssl = KitCheck(1392, KitTr("Use SSL"), this);
    m_timeout = KitEdit(1004, 4, KitDigits, this);
    m_timeout->setText(QStringLiteral("300"));
    m_maxSize = new CKitUnitField(2139, 1154, KitQuotaUnits(), this);
    m_maxSize->SetValue({QString(), 0});
    m_maxTotal = KitEdit(2140, 5, KitDigits, this);
    m_deliverTo = KitRadio(2141, KitTr("Deliver to"), this);
    m_deliveryAddr = KitEdit(2033, 128, KitPlain, this);
    m_byHeader = KitRadio(2142, KitTr("Deliver by mail header"), this);
    m_discard = KitRadio(2223, KitTr("Discard the mail"), this);
    m_errorDeliverTo = KitRadio(2224, KitTr("Deliver to"), this);
    m_errorAddr = KitEdit(2225, 128, KitPlain, this);
    m_autoReplace = KitCheck(1396, KitTr("Replace the mailbox name with the username"), this);
    m_saveCopy = KitCheck(2138, KitTr("Reserve the backup on the server"), this);
    m_saveDays = KitEdit(1562, 3, KitDigits, this);
    m_saveDays->setText(QStringLiteral("0"));
    // Two independent radio groups.
    auto* delivery = new QButtonGroup(this);
    delivery->addButton(m_deliverTo);
    delivery->addButton(m_byHeader);
    auto* errors = new QButtonGroup(this);
    errors->addButton(m_discard);
    errors->addButton(m_errorDeliverTo);
    if (mode == Add) {
        m_enable->setChecked(true);
        m_port->setText(QStringLiteral("110"));
        m_maxSize->SetValue({QStringLiteral("0"), 0});
        m_maxTotal->setText(QStringLiteral("0"));
        pop3Id = QString::number(static_cast<unsigned>(std::time(nullptr)));
    }
    m_deliverTo->setChecked(true);
    m_discard->setChecked(true);
}

void CPop3AccountDlg::LoadFromReply(CXmlDoc& reply) {
    reply.ResetChildPos();
    while (reply.FindChildElem()) {
        const std::string tag = reply.GetChildTagName();
        const QString value = QString::fromStdString(reply.GetChildData());
        const std::pair<const char*, QLineEdit*> texts[] = {{"username", m_user},
                                                            {"host", m_host},
                                                            {"port", m_port},
                                                            {"timeout", m_timeout},
                                                            {"maxmailtotal", m_maxTotal},
                                                            {"deliveryaddr", m_deliveryAddr},
                                                            {"errordeliveryaddr", m_errorAddr}};
        for (const auto& [key, edit] : texts)
            if (tag == key)
                edit->setText(value);
        if (tag == "pop3id")
            pop3Id = value;
        else if (tag == "password")
            // The server sends a stand-in for the stored password; it is never shown.
            m_passwordStored =
                !value.isEmpty() && value.compare(QStringLiteral("{BASE64}"), Qt::CaseInsensitive) != 0;
        else if (tag == "maxmailsize")
            m_maxSize->SetStored(KitLeadingNumber(value));
        else if (tag == "enable")
            m_enable->setChecked(value == QLatin1String("1"));
        else if (tag == "savecopy")
            m_saveCopy->setChecked(value == QLatin1String("1"));
        else if (tag == "autoreplace")
            m_autoReplace->setChecked(KitLeadingNumber(value) != 0);
        else if (tag == "usessl")
            m_ssl->setChecked(KitLeadingNumber(value) != 0);
        else if (tag == "savedays" && !value.isEmpty())
            m_saveDays->setText(value);
        else if (tag == "parsefield")
            m_parseFields = value.left(9);
        else if (tag == "userfield")
            m_userField = value;
        else if (tag == "deliverytype")
            (value == QLatin1String("1") ? m_byHeader : m_deliverTo)->setChecked(true);
        else if (tag == "errordeal")
            (value == QLatin1String("1") ? m_errorDeliverTo : m_discard)->setChecked(true);
    }
    reply.ResetChildPos();
    if (m_passwordStored)
        m_password->setPlaceholderText(KitTr("(unchanged)"));
}

void CPop3AccountDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enable);
    auto* form = new QFormLayout;
    form->addRow(KitTr("Username"), m_user);
    form->addRow(KitTr("Password"), m_password);
    form->addRow(KitTr("Server"), m_host);
    auto* portRow = new QHBoxLayout;
    QPushButton* defaultPort = KitButton(3, KitTr("Default Port"), this);
    portRow->addWidget(m_port);
    portRow->addWidget(m_ssl);
    portRow->addWidget(defaultPort);
    form->addRow(KitTr("Port"), portRow);
    form->addRow(KitTr("Time out"), KitWithNote(m_timeout, KitString(61628)));
    form->addRow(KitTr("Max. mail size"), KitWithNote(m_maxSize, KitTr("(0 = unlimited)")));
    form->addRow(KitTr("Max. number of mails"), KitWithNote(m_maxTotal, KitTr("(0 = unlimited)")));
    layout->addLayout(form);
    auto* deliverRow = new QHBoxLayout;
    deliverRow->addWidget(m_deliverTo);
    deliverRow->addWidget(m_deliveryAddr, 1);
    layout->addLayout(deliverRow);
    auto* headerRow = new QHBoxLayout;
    QPushButton* advanced = KitButton(1539, KitTr("Advanced..."), this);
    headerRow->addWidget(m_byHeader);
    headerRow->addWidget(advanced);
    headerRow->addStretch(1);
    layout->addLayout(headerRow);
    auto* errorGroup = new QGroupBox(KitTr("If analyzed mail header is not correct"), this);
    auto* errorLayout = new QGridLayout(errorGroup);
    errorLayout->addWidget(m_discard, 0, 0);
    errorLayout->addWidget(m_errorDeliverTo, 1, 0);
    errorLayout->addWidget(m_errorAddr, 1, 1);
    errorLayout->addWidget(m_autoReplace, 2, 0, 1, 2);
    layout->addWidget(errorGroup);
    layout->addWidget(m_saveCopy);
    auto* daysRow = new QHBoxLayout;
    daysRow->addWidget(new QLabel(KitTr("Delete mail before"), this));
    daysRow->addWidget(m_saveDays);
    daysRow->addWidget(new QLabel(KitTr("days (0 = reserve all)"), this));
    daysRow->addStretch(1);
    layout->addLayout(daysRow);
    auto* note = new QLabel(
        KitTr("Note: A task must also be set up in the Scheduler to download system POP3 mail."), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    AddOkCancel(layout);

    for (QRadioButton* radio : {m_deliverTo, m_byHeader, m_discard, m_errorDeliverTo})
        connect(radio, &QRadioButton::clicked, this, [this] { UpdateDeliveryControls(); });
    connect(m_ssl, &QCheckBox::clicked, this, [this] { SetDefaultPort(); });
    connect(defaultPort, &QPushButton::clicked, this, [this] { SetDefaultPort(); });
    connect(advanced, &QPushButton::clicked, this, [this] { ShowHeaderDetail(); });
    UpdateDeliveryControls();
}

void CPop3AccountDlg::UpdateDeliveryControls() {
    const bool header = m_byHeader->isChecked();
    m_deliveryAddr->setEnabled(!header);
    m_discard->setEnabled(header);
    m_errorDeliverTo->setEnabled(header);
    m_autoReplace->setEnabled(header);
    m_errorAddr->setEnabled(header && m_errorDeliverTo->isChecked());
}

void CPop3AccountDlg::SetDefaultPort() {
    m_port->setText(m_ssl->isChecked() ? QStringLiteral("995") : QStringLiteral("110"));
}

void CPop3AccountDlg::ShowHeaderDetail() {
    CHeaderDetailDlg detail(m_parseFields, m_userField, this);
    if (KitExec(detail) != QDialog::Accepted)
        return;
    m_parseFields = detail.flags;
    m_userField = detail.field;
}

bool CPop3AccountDlg::OnOK() {
    auto fail = [this](QLineEdit* edit, int message) {
        KitMessage(this, message, QMessageBox::Warning);
        edit->setFocus();
        return false;
    };
    const bool header = m_byHeader->isChecked();
    QLineEdit* address = header ? (m_errorDeliverTo->isChecked() ? m_errorAddr : nullptr) : m_deliveryAddr;
    if (address && address->text().isEmpty())
        return fail(address, 61587);
    if (address && !CInputCheck::IsMailAddress(Utf8(address->text())))
        return fail(address, SmtpText::BadMailAddress);
    if (m_host->text().isEmpty())
        return fail(m_host, 61585);
    if (m_user->text().isEmpty())
        return fail(m_user, 61586);
    if (!CInputCheck::IsMailboxName(Utf8(m_host->text()), true))
        return fail(m_host, SmtpText::BadHostName);
    if (!CInputCheck::HasOnlyMailboxChars(Utf8(m_user->text())))
        return fail(m_user, SmtpText::BadName);
    if (!CInputCheck::IsPortNumber(Utf8(m_port->text())))
        return fail(m_port, SmtpText::BadPort);
    return true;
}

void CPop3AccountDlg::BuildRequestBody(CAdminRequest& request) const {
    request.Text("pop3id", Utf8(pop3Id))
        .Text("username", Utf8(m_user->text()))
        .Text("host", Utf8(m_host->text()))
        .Text("timeout", Utf8(m_timeout->text()))
        .Text("port", Utf8(m_port->text()));
    // An existing account keeps its stored password unless a new one is typed.
    if (m_mode == Add || !m_password->text().isEmpty())
        request.Base64Text("password", Utf8(m_password->text()));
    const bool header = m_byHeader->isChecked();
    request.Number("maxmailsize", m_maxSize->Stored())
        .Text("maxmailtotal", Utf8(m_maxTotal->text()))
        .Flag("deliverytype", header)
        .Text("deliveryaddr", Utf8(m_deliveryAddr->text()))
        .Flag("errordeal", m_errorDeliverTo->isChecked())
        .Text("errordeliveryaddr", Utf8(m_errorAddr->text()))
        .Flag("savecopy", m_saveCopy->isChecked())
        .Text("savedays", Utf8(m_saveDays->text()))
        .Flag("enable", m_enable->isChecked())
        .Flag("autoreplace", m_autoReplace->isChecked())
        .Flag("usessl", m_ssl->isChecked())
        .Text("parsefield", Utf8(m_parseFields))
        .Text("userfield", Utf8(m_userField));
}
