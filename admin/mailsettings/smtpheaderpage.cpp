#include "admin/mailsettings/smtpheaderpage.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/mailsettings/smtppage.h"
#include "admin/mailsettings/smtpstrings.h"
#include "common/xmldoc.h"

namespace {

constexpr int kShownReplaceLength = 512;
constexpr int kReplaceCapacity = 8192;

} // namespace

CHeaderReplacePage::CHeaderReplacePage() : CKitSettingsPage(KitString(62796)) {
    auto* layout = new QGridLayout(this);
    m_list = NewRuleList(1398, 62794, 150, 62795, 250, this);
    layout->addWidget(m_list, 0, 0);
    QPushButton* remove = KitButton(1407, KitString(KitText::Delete), this);
    layout->addWidget(remove, 0, 1, Qt::AlignTop);

    auto* detail = new QGroupBox(KitTr("Detail"), this);
    auto* form = new QFormLayout(detail);
    m_replace = KitMultiEdit(1404, kReplaceCapacity, detail);
    m_replace->setFixedHeight(60);
    form->addRow(KitTr("String to replace"), m_replace);
    form->addRow(QString(), new QLabel(KitTr("Separate multiple strings with a semicolon (;)"), detail));
    m_with = KitEdit(1399, 128, KitPlain, detail);
    form->addRow(KitTr("Replace with"), m_with);
    m_local = KitCheck(1400, KitTr("Replace when sending mail to local hosts"), detail);
    m_remote = KitCheck(1401, KitTr("Replace when sending mail to remote hosts"), detail);
    form->addRow(m_local);
    form->addRow(m_remote);
    QPushButton* add = KitButton(1406, KitString(KitText::Add), detail);
    form->addRow(add);
    layout->addWidget(detail, 1, 0, 1, 2);

    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_list, &QTreeWidget::itemClicked, this, [this] { ShowRule(); });
}

HeaderReplaceRule* CHeaderReplacePage::Find(const QString& with) {
    for (HeaderReplaceRule& rule : m_rules)
        if (rule.with.compare(with, Qt::CaseInsensitive) == 0)
            return &rule;
    return nullptr;
}

void CHeaderReplacePage::RefreshList() {
    m_list->ClearRows();
    for (const HeaderReplaceRule& rule : m_rules)
        m_list->InsertRow({rule.with, rule.replace.left(kShownReplaceLength)});
}

void CHeaderReplacePage::Load(CXmlDoc& reply) {
    m_rules.clear();
    // Older servers kept the rules inside the option element.
    reply.ResetChildPos();
    const char* group = reply.FindChildElem("headerreplace") ? "headerreplace" : "option";
    ForEachGroupChild(reply, group, [&](const std::string& tag, const QString& value) {
        if (tag != "replaceitem")
            return;
        const QStringList pieces = value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (pieces.size() < 4)
            return;
        m_rules.push_back(
            {pieces[0], pieces[1], KitLeadingNumber(pieces[2]) != 0, KitLeadingNumber(pieces[3]) != 0});
    });
    RefreshList();
}

void CHeaderReplacePage::WriteBody(CAdminRequest& request) const {
    request.Open("headerreplace");
    for (const HeaderReplaceRule& rule : m_rules) {
        const QStringList pieces = {rule.with, rule.replace, FlagText(rule.local), FlagText(rule.remote)};
        request.Text("replaceitem", Utf8(pieces.join(QLatin1Char(':'))));
    }
    request.Close();
}

void CHeaderReplacePage::OnAdd() {
    const QString replace = m_replace->toPlainText(), with = m_with->text();
    if (replace.isEmpty() || with.isEmpty())
        return;
    // ":" splits the rule when it is read back; ";" separates the strings to replace, so
    // only the replacement may not hold it.
    if (replace.contains(QLatin1Char(':')) || with.contains(QLatin1Char(':')) ||
        with.contains(QLatin1Char(';'))) {
        KitMessage(this, SmtpText::SeparatorInField, QMessageBox::Warning);
        return;
    }
    if (HeaderReplaceRule* rule = Find(with)) {
        rule->replace = replace;
        rule->local = m_local->isChecked();
        rule->remote = m_remote->isChecked();
    } else {
        m_rules.push_back({with, replace, m_local->isChecked(), m_remote->isChecked()});
    }
    RefreshList();
    m_replace->clear();
    m_with->clear();
    m_local->setChecked(false);
    m_remote->setChecked(false);
    MarkModified();
}

void CHeaderReplacePage::OnDelete() {
    const QList<int> rows = m_list->SelectedRows();
    if (rows.isEmpty())
        return;
    const QString with = m_list->Row(rows.first())->text(0);
    m_list->DeleteRow(rows.first());
    for (auto it = m_rules.begin(); it != m_rules.end(); ++it)
        if (it->with.compare(with, Qt::CaseInsensitive) == 0) {
            m_rules.erase(it);
            break;
        }
    MarkModified();
}

void CHeaderReplacePage::ShowRule() {
    const QList<int> rows = m_list->SelectedRows();
    if (rows.size() != 1)
        return;
    if (const HeaderReplaceRule* rule = Find(m_list->Row(rows.first())->text(0))) {
        m_replace->setPlainText(rule->replace);
        m_with->setText(rule->with);
        m_local->setChecked(rule->local);
        m_remote->setChecked(rule->remote);
    }
}
