#include "admin/mailsettings/smtpbasicpage.h"

#include <QFormLayout>
#include <QLabel>

#include "admin/client/inputcheck.h"
#include "admin/kit/kitstrings.h"
#include "admin/mailsettings/smtppage.h"
#include "admin/mailsettings/smtpstrings.h"
#include "common/xmldoc.h"

namespace {

const char* const kSizeKeys[3] = {"maxmessagesize", "maxmessagesizeincoming", "maxmessagesizeoutcoming"};
const char* const kTimeKeys[3] = {"retryinterval", "queuekeeptime", "mailsignkeeptime"};
constexpr int kSecondsUnit = 3;
constexpr int kBytesUnit = 2;

KitUnits TimeUnits() {
    return {{61625, 86400, 2}, {61626, 3600, 4}, {61627, 60, 6}, {61628, 1, 6}};
}

// Zero stays in seconds; otherwise the largest unit that divides the value.
void SetSeconds(CKitUnitField* field, uint64_t seconds) {
    if (seconds == 0)
        field->SetValue({QStringLiteral("0"), kSecondsUnit});
    else
        field->SetStored(seconds);
}

QString Unlimited(const QString& caption) {
    return caption + QLatin1Char(' ') + KitTr("(0 = unlimited)");
}

} // namespace

CSmtpBasicPage::CSmtpBasicPage() : CKitSettingsPage(KitString(61497)) {
    auto* form = new QFormLayout(this);
    const int sizeIds[3][2] = {{2028, 1156}, {2029, 1160}, {2030, 1161}};
    const char* sizeCaptions[3] = {"Max. message size", "Incoming message size", "Outcoming message size"};
    for (int i = 0; i < 3; ++i) {
        m_sizes[i] = new CKitUnitField(sizeIds[i][0], sizeIds[i][1], KitQuotaUnits(), this);
        m_sizes[i]->SetValue({QStringLiteral("2000000"), kBytesUnit});
        form->addRow(Unlimited(KitTr(sizeCaptions[i])), m_sizes[i]);
    }
    m_rcptCount = KitEdit(2045, 3, KitDigits, this);
    m_rcptCount->setText(QStringLiteral("50"));
    form->addRow(Unlimited(KitTr("Max. number of recipients")), m_rcptCount);
    m_resetCount = KitEdit(2049, 3, KitDigits, this);
    m_resetCount->setText(QStringLiteral("20"));
    form->addRow(Unlimited(KitTr("Max. number of reset (RSET)")), m_resetCount);
    m_hops = KitEdit(2046, 3, KitDigits, this);
    m_hops->setText(QStringLiteral("20"));
    form->addRow(Unlimited(KitTr("Max. number of hops (Received)")), m_hops);
    const int timeIds[3][2] = {{2031, 1157}, {2032, 1158}, {2035, 1159}};
    const char* timeCaptions[3] = {"Delivery retry interval", "Queued mail lifetime",
                                   "Wait for signature mail lifetime"};
    const char* timeDefaults[3] = {"600", "60000", "60000"};
    for (int i = 0; i < 3; ++i) {
        m_times[i] = new CKitUnitField(timeIds[i][0], timeIds[i][1], TimeUnits(), this);
        m_times[i]->SetValue({QString::fromLatin1(timeDefaults[i]), kSecondsUnit});
        form->addRow(KitTr(timeCaptions[i]), m_times[i]);
    }
    m_remoteTimeout = KitEdit(2033, 4, KitDigits, this);
    m_remoteTimeout->setText(QStringLiteral("300"));
    form->addRow(KitTr("Remote delivery time out"), KitWithNote(m_remoteTimeout, KitString(61628)));
    m_postmaster = KitEdit(2047, 128, KitLowerCase, this);
    form->addRow(KitTr("Postmaster mailbox"), m_postmaster);
    m_ehloName = KitEdit(2048, 64, KitLowerCase, this);
    form->addRow(KitTr("HELO/EHLO host name"), m_ehloName);
    m_sendAuth =
        KitCheck(2034, KitTr("Close open relay (Need SMTP authentication except for trusted hosts)"), this);
    m_sendAuth->setChecked(true);
    m_senderSameAuth =
        KitCheck(1137, KitTr("From address and authentication account must be the same"), this);
    m_localSendAuth = KitCheck(1138, KitTr("The sender of local domains must authentication"), this);
    m_tnef = KitCheck(1186, KitTr("Convert MS-TNEF message to MIME message"), this);
    m_startTls = KitCheck(1439, KitTr("Allow starting SSL/TLS communication"), this);
    m_vrfy = KitCheck(1440, KitTr("Allow VRFY/EXPN command"), this);
    for (QCheckBox* box : {m_sendAuth, m_senderSameAuth, m_localSendAuth, m_tnef, m_startTls, m_vrfy})
        form->addRow(box);
    // Nothing is known of the server's switches before the first load.
    for (QCheckBox* box : {m_sendAuth, m_senderSameAuth, m_localSendAuth})
        box->setEnabled(false);
    connect(m_sendAuth, &QCheckBox::clicked, this, [this] { UpdateAuthRules(); });
    WatchControls();
}

void CSmtpBasicPage::UpdateAuthRules() {
    m_senderSameAuth->setEnabled(m_sendAuth->isChecked());
    m_localSendAuth->setEnabled(m_sendAuth->isChecked());
}

void CSmtpBasicPage::Load(CXmlDoc& reply) {
    QString sizeTexts[3];
    ForEachGroupChild(reply, "option", [&](const std::string& tag, const QString& value) {
        for (int i = 0; i < 3; ++i) {
            if (tag == kSizeKeys[i]) {
                sizeTexts[i] = value;
                m_sizes[i]->SetStored(KitLeadingNumber(value));
            }
            if (tag == kTimeKeys[i])
                SetSeconds(m_times[i], KitLeadingNumber(value));
        }
        const std::pair<const char*, QLineEdit*> texts[] = {{"maxrcpttocount", m_rcptCount},
                                                            {"maxresetcount", m_resetCount},
                                                            {"maxhops", m_hops},
                                                            {"remotetimeout", m_remoteTimeout},
                                                            {"bouncemailaddress", m_postmaster},
                                                            {"ehlohostname", m_ehloName}};
        for (const auto& [key, edit] : texts)
            if (tag == key)
                edit->setText(value);
        const std::pair<const char*, QCheckBox*> flags[] = {
            {"sendauth", m_sendAuth},           {"sendersameauthuser", m_senderSameAuth},
            {"localsendauth", m_localSendAuth}, {"tnef2mime", m_tnef},
            {"sslstart", m_startTls},           {"vrfyexpn", m_vrfy}};
        for (const auto& [key, box] : flags)
            if (tag == key)
                box->setChecked(KitLeadingNumber(value) != 0);
        if (tag == "sendauth")
            UpdateAuthRules();
    });
    // Older servers keep one size for all three limits.
    for (int i = 1; i < 3; ++i)
        if (!sizeTexts[0].isEmpty() && sizeTexts[i].isEmpty())
            m_sizes[i]->SetStored(KitLeadingNumber(sizeTexts[0]));
    // Closing the open relay can be switched on here, never off.
    m_sendAuth->setEnabled(!m_sendAuth->isChecked());
}

bool CSmtpBasicPage::Store() {
    m_sendAuth->setEnabled(!m_sendAuth->isChecked());
    return true;
}

bool CSmtpBasicPage::Check() {
    const std::string postmaster = Utf8(m_postmaster->text());
    if (postmaster.empty() || !CInputCheck::IsMailAddress(postmaster)) {
        KitMessage(this, SmtpText::BadMailAddress, QMessageBox::Warning);
        m_postmaster->setFocus();
        return false;
    }
    return true;
}

void CSmtpBasicPage::WriteBody(CAdminRequest& request) const {
    for (int i = 0; i < 3; ++i)
        request.Number(kSizeKeys[i], m_sizes[i]->Stored());
    request.Text("maxrcpttocount", Utf8(m_rcptCount->text()))
        .Text("maxresetcount", Utf8(m_resetCount->text()))
        .Text("maxhops", Utf8(m_hops->text()));
    for (int i = 0; i < 3; ++i)
        request.Number(kTimeKeys[i], m_times[i]->Stored());
    request.Text("remotetimeout", Utf8(m_remoteTimeout->text()))
        .Text("bouncemailaddress", Utf8(m_postmaster->text()))
        .Text("ehlohostname", Utf8(m_ehloName->text()))
        .Flag("sendauth", m_sendAuth->isChecked())
        .Flag("sendersameauthuser", m_senderSameAuth->isChecked())
        .Flag("localsendauth", m_localSendAuth->isChecked())
        .Flag("tnef2mime", m_tnef->isChecked())
        .Flag("sslstart", m_startTls->isChecked())
        .Flag("vrfyexpn", m_vrfy->isChecked());
}
