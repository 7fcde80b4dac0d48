#include "admin/mailsettings/smtplistpages.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/client/inputcheck.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/mailsettings/smtppage.h"
#include "admin/mailsettings/smtpstrings.h"
#include "common/xmldoc.h"

CSmtpListGroup::CSmtpListGroup(const SmtpListGroupSpec& spec, QWidget* parent)
    : QWidget(parent), m_spec(spec) {
    QWidget* frame = this;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (spec.caption) {
        auto* box = new QGroupBox(KitTr(spec.caption), this);
        outer->addWidget(box);
        frame = box;
    }
    auto* layout = new QGridLayout;
    m_edit = KitEdit(spec.editId, spec.capacity, KitPlain, frame);
    QPushButton* add = KitButton(spec.addId, KitString(KitText::Add), frame);
    m_list = new QListWidget(frame);
    m_list->setObjectName(QString::number(spec.listId));
    QPushButton* remove = KitButton(spec.deleteId, KitString(KitText::Delete), frame);
    layout->addWidget(m_edit, 0, 0);
    layout->addWidget(add, 0, 1);
    layout->addWidget(m_list, 1, 0);
    layout->addWidget(remove, 1, 1, Qt::AlignTop);
    auto* note = new QLabel(KitTr(spec.note), frame);
    note->setWordWrap(true);
    layout->addWidget(note, 2, 0, 1, 2);
    if (spec.caption)
        static_cast<QGroupBox*>(frame)->setLayout(layout);
    else
        outer->addLayout(layout);
    connect(add, &QPushButton::clicked, this, [this] {
        if (AddTyped() && changed)
            changed();
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        DeleteSelected();
        if (changed)
            changed();
    });
}

void CSmtpListGroup::Insert(const QString& entry) {
    int row = 0;
    while (row < m_list->count() &&
           QString::compare(m_list->item(row)->text(), entry, Qt::CaseInsensitive) <= 0)
        ++row;
    m_list->insertItem(row, entry);
}

bool CSmtpListGroup::AddTyped() {
    const QString entry = m_edit->text().trimmed();
    if (entry.isEmpty())
        return true;
    if (m_spec.valid && !m_spec.valid(Utf8(entry))) {
        KitMessage(this, SmtpText::BadFormat, QMessageBox::Warning);
        m_edit->setFocus();
        return false;
    }
    bool listed = false;
    for (int row = 0; row < m_list->count(); ++row)
        listed = listed || QString::compare(m_list->item(row)->text(), entry, Qt::CaseInsensitive) == 0;
    if (!listed)
        Insert(entry);
    m_edit->clear();
    return true;
}

void CSmtpListGroup::DeleteSelected() {
    delete m_list->currentItem();
}

QString CSmtpListGroup::Joined() const {
    QStringList entries;
    for (int row = 0; row < m_list->count(); ++row)
        entries << m_list->item(row)->text();
    return entries.join(QLatin1Char(';'));
}

CSmtpListPage::CSmtpListPage(const QString& caption, std::vector<SmtpListGroupSpec> groups)
    : CKitSettingsPage(caption) {
    auto* layout = new QVBoxLayout(this);
    for (const SmtpListGroupSpec& spec : groups) {
        auto* group = new CSmtpListGroup(spec, this);
        group->changed = [this] { MarkModified(); };
        layout->addWidget(group, 1);
        m_groups.push_back(group);
    }
}

void CSmtpListPage::Load(CXmlDoc& reply) {
    for (CSmtpListGroup* group : m_groups)
        group->Clear();
    ForEachGroupChild(reply, "option", [&](const std::string& tag, const QString& value) {
        for (CSmtpListGroup* group : m_groups)
            if (tag == group->Spec().key)
                for (const QString& entry : value.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                    group->Insert(entry);
    });
}

void CSmtpListPage::WriteBody(CAdminRequest& request) const {
    for (CSmtpListGroup* group : m_groups)
        request.Text(group->Spec().key, Utf8(group->Joined()));
}

namespace {

bool IsStrictDomain(const std::string& text) {
    return CInputCheck::IsDomainName(text, true);
}

bool IsIpPrefix(const std::string& text) {
    return CInputCheck::IsIpAddress(text, false);
}

} // namespace

CSmtpListPage* NewMailFromFilterPage() {
    return new CSmtpListPage(KitString(61498), {{"badmailfrom",
                                                 "Bad Mail From",
                                                 2071,
                                                 2069,
                                                 2072,
                                                 2070,
                                                 128,
                                                 "Note: To filter by IP address of sender, use the Access "
                                                 "Control tab under SMTP and Secure SMTP on the "
                                                 "System Services screen.",
                                                 {}},
                                                {"goodmailfrom",
                                                 "Good Mail From",
                                                 2073,
                                                 2074,
                                                 2075,
                                                 2076,
                                                 128,
                                                 "Note: To consider the sender's IP address a trusted "
                                                 "source, use the Trusted Host tab on the SMTP Setup "
                                                 "screen.",
                                                 {}}});
}

CSmtpListPage* NewRcptToFilterPage() {
    return new CSmtpListPage(
        KitString(61670),
        {{"badrcptto",
          "Bad Rcpt To",
          1249,
          2069,
          1250,
          2070,
          128,
          "Note: Listed domains or mailboxes will not receive any messages.",
          {}},
         {"goodrcptto",
          "Good Rcpt To",
          1251,
          2074,
          1252,
          2076,
          128,
          "Note: Messages from listed domains or mailboxes will not be filtered by SMTP filters.",
          {}}});
}

CSmtpListPage* NewOpenRelayDomainsPage() {
    return new CSmtpListPage(
        KitString(61499),
        {{"rcpthost", nullptr, 2073, 2069, 2074, 2070, 128,
          "Note: Authentication may not occur when sending mail to the domain(s) listed above. ",
          IsStrictDomain}});
}

CSmtpListPage* NewTrustedHostsPage() {
    return new CSmtpListPage(KitString(61400),
                             {{"relayclient", "Host Without Authenticate", 2060, 2069, 2075, 2070, 128,
                               "Note: \n  1. The above list will only accept valid IP addresses.\n  2. "
                               "Authentication may not occur when "
                               "receiving message from the IP address(es) listed above.",
                               IsIpPrefix},
                              {"nofilterclient", "Host Without SMTP Filter", 2061, 2071, 2076, 2072, 128,
                               "Note: \n  1. The above list will only accept valid IP addresses.\n  2. SMTP "
                               "filter not occur when receiving "
                               "message from the IP address(es) listed above.",
                               IsIpPrefix}});
}

CEhloFilterPage::CEhloFilterPage()
    : CSmtpListPage(KitString(62852),
                    {{"badehlo",
                      nullptr,
                      1453,
                      2069,
                      1454,
                      2070,
                      64,
                      "Note: The HELO/EHLO hostnames listed above are rejected only when \"Reject HELO/EHLO "
                      "hostname(s) listed on HELO/EHLO Filter tab\" is checked on the SMTP Filter tab.",
                      {}}}),
      m_goodEhlo(QString::fromLatin1(DefaultGoodEhlo())) {}

const char* CEhloFilterPage::DefaultGoodEhlo() {
    return "mail;smtp;mx*.;mta*.;outbound;google;yahoo;hotmail;outlook";
}

void CEhloFilterPage::Load(CXmlDoc& reply) {
    CSmtpListPage::Load(reply);
    m_goodEhlo.clear();
    ForEachGroupChild(reply, "option", [&](const std::string& tag, const QString& value) {
        if (tag == "goodehlo")
            m_goodEhlo = value.contains(QStringLiteral(";out;")) ? QString() : value;
    });
    if (m_goodEhlo.isEmpty())
        m_goodEhlo = QString::fromLatin1(DefaultGoodEhlo());
}

void CEhloFilterPage::WriteBody(CAdminRequest& request) const {
    CSmtpListPage::WriteBody(request);
    request.Text("goodehlo", Utf8(m_goodEhlo));
}
