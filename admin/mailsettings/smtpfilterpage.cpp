#include "admin/mailsettings/smtpfilterpage.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/mailsettings/smtppage.h"
#include "common/xmldoc.h"

CSmtpFilterPage::CSmtpFilterPage(std::function<void(int tab)> showTab, std::function<void()> showRbl)
    : CKitSettingsPage(KitString(62851)) {
    auto* layout = new QVBoxLayout(this);
    m_nullSender =
        KitCheck(1490, KitTr("Allow MAIL FROM command with a null mail address (MAIL FROM: <>)"), this);
    m_checkAddress = KitCheck(
        1248, KitTr("Check mail address and disable invalid addresses when using SMTP communications"), this);
    m_dnsCheck = KitCheck(1249, KitTr("Check the domain of sender address by DNS query"), this);
    m_checkRcpt =
        KitCheck(1250, KitTr("Lookup the recipients address when sending mail to this server"), this);
    m_checkEhlo = KitCheck(1251, KitTr("Check A or MX of the HELO/EHLO hostname"), this);
    m_matchType =
        KitCombo(1451, {KitString(62864), KitString(62865), KitString(62866), KitString(62867)}, this);
    m_matchType->setCurrentIndex(1);
    m_fromDomain =
        KitCheck(1458, KitTr("Check A or MX of the sender domain when checking hostname failed"), this);
    m_rejectEhlo = KitCheck(1452, KitTr("Reject HELO/EHLO hostname(s) listed on HELO/EHLO Filter tab"), this);
    m_fromField =
        KitCheck(1459, KitTr("Check MAIL FROM matches the address of FROM field in message header"), this);
    m_toField = KitCheck(
        1460,
        KitTr("Check RCPT TO matches the address of TO/CC/Delivered-To/Received fields in message header"),
        this);
    m_spf = KitCheck(1544, KitTr("Enable SPF(Sender Policy Framework) check"), this);
    m_trap = KitCheck(1545, KitTr("Enable trap mailbox"), this);
    m_trapMailbox = KitEdit(1546, 128, KitLowerCase, this);
    m_trapMailbox->setEnabled(false);

    for (QCheckBox* box : {m_nullSender, m_checkAddress, m_dnsCheck, m_checkRcpt, m_checkEhlo})
        layout->addWidget(box);
    auto* match = new QHBoxLayout;
    match->addSpacing(20);
    match->addWidget(m_matchType);
    match->addWidget(new QLabel(KitTr("matches the connection IP"), this));
    match->addStretch(1);
    layout->addLayout(match);
    auto* fallback = new QHBoxLayout;
    fallback->addSpacing(20);
    fallback->addWidget(m_fromDomain);
    layout->addLayout(fallback);
    for (QCheckBox* box : {m_rejectEhlo, m_fromField, m_toField, m_spf})
        layout->addWidget(box);
    auto* trap = new QHBoxLayout;
    trap->addWidget(m_trap);
    trap->addWidget(m_trapMailbox, 1);
    layout->addLayout(trap);
    auto* buttons = new QHBoxLayout;
    QPushButton* hosts = KitButton(1500, KitTr("Set Non-filter Hosts"), this);
    QPushButton* ehlo = KitButton(1501, KitTr("Set HELO/EHLO Filter"), this);
    QPushButton* rbl = KitButton(1503, KitTr("Setup RBL/RWL"), this);
    buttons->addWidget(hosts);
    buttons->addWidget(ehlo);
    buttons->addWidget(rbl);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    auto* note = new QLabel(
        KitTr("Note: Enable/Disable RBL or RWL using RBL/RWL Setup under Advanced Settings/System Options."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);

    connect(hosts, &QPushButton::clicked, this, [showTab] { showTab(6); });
    connect(ehlo, &QPushButton::clicked, this, [showTab] { showTab(7); });
    connect(rbl, &QPushButton::clicked, this, [showRbl] { showRbl(); });
    // Switching the HELO/EHLO check switches the sender-domain fallback with it.
    connect(m_checkEhlo, &QCheckBox::clicked, this, [this] {
        m_fromDomain->setEnabled(false);
        m_fromDomain->setChecked(m_checkEhlo->isChecked());
    });
    connect(m_trap, &QCheckBox::clicked, this, [this] { m_trapMailbox->setEnabled(m_trap->isChecked()); });
    WatchControls();
}

void CSmtpFilterPage::Load(CXmlDoc& reply) {
    m_nullSender->setChecked(true);
    const std::pair<const char*, QCheckBox*> flags[] = {{"mailfromempty", m_nullSender},
                                                        {"checkaddress", m_checkAddress},
                                                        {"dnscheck", m_dnsCheck},
                                                        {"checkrcptto", m_checkRcpt},
                                                        {"checkehlo", m_checkEhlo},
                                                        {"checkfromdomain", m_fromDomain},
                                                        {"rejectehlo", m_rejectEhlo},
                                                        {"checkfromfield", m_fromField},
                                                        {"checktofield", m_toField},
                                                        {"spfcheck", m_spf},
                                                        {"trapcheck", m_trap}};
    ForEachGroupChild(reply, "option", [&](const std::string& tag, const QString& value) {
        for (const auto& [key, box] : flags)
            if (tag == key)
                box->setChecked(KitLeadingNumber(value) != 0);
        if (tag == "ehlomatchtype") {
            const uint64_t type = KitLeadingNumber(value);
            m_matchType->setCurrentIndex(type <= 3 ? static_cast<int>(type) : -1);
        }
        if (tag == "trapmailbox")
            m_trapMailbox->setText(value);
    });
    m_fromDomain->setEnabled(m_checkEhlo->isChecked() && !m_fromDomain->isChecked());
    m_trapMailbox->setEnabled(m_trap->isChecked());
}

bool CSmtpFilterPage::Store() {
    m_fromDomain->setEnabled(!m_fromDomain->isChecked());
    return true;
}

void CSmtpFilterPage::WriteBody(CAdminRequest& request) const {
    const int match = m_matchType->currentIndex();
    request.Flag("mailfromempty", m_nullSender->isChecked())
        .Flag("checkaddress", m_checkAddress->isChecked())
        .Flag("dnscheck", m_dnsCheck->isChecked())
        .Flag("checkrcptto", m_checkRcpt->isChecked())
        .Flag("checkehlo", m_checkEhlo->isChecked())
        .Number("ehlomatchtype", match < 0 ? 1 : match)
        .Flag("checkfromdomain", m_fromDomain->isChecked())
        .Flag("rejectehlo", m_rejectEhlo->isChecked())
        .Flag("checkfromfield", m_fromField->isChecked())
        .Flag("checktofield", m_toField->isChecked())
        .Flag("spfcheck", m_spf->isChecked())
        .Flag("trapcheck", m_trap->isChecked())
        .Text("trapmailbox", Utf8(m_trapMailbox->text()));
}
