#include "admin/mailsettings/filterruledlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdlib>

#include "admin/client/adminrequest.h"
#include "admin/client/inputcheck.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/mailsettings/filtercombinationdlg.h"
#include "admin/mailsettings/filtercondition.h"
#include "common/digests.h"
#include "common/xmldoc.h"

namespace {

constexpr int kNameLimit = 32;
constexpr int kAddressLimit = 128;
constexpr int kSimpleContentLimit = 64;
constexpr int kActionIds[3] = {1304, 1268, 1269};

QStringList Captions(const std::vector<FilterChoice>& table) {
    QStringList captions;
    for (const FilterChoice& choice : table)
        captions << KitString(choice.stringId);
    return captions;
}

} // namespace

CFilterRuleDlg::CFilterRuleDlg(uint32_t orderId, QWidget* parent) : CKitDialog(parent), m_edit(false) {
    setWindowTitle(KitTr("Add Filter Rule"));
    m_rule.orderId = orderId;
    m_rule.enable = true;
    m_rule.continueNext = true;
    m_rule.keyword = FilterKeywords().front().value;
    m_rule.type = FilterTypes().front().value;
}

CFilterRuleDlg::CFilterRuleDlg(CXmlDoc& reply, QWidget* parent) : CKitDialog(parent), m_edit(true) {
    setWindowTitle(KitTr("Edit Filter Rule"));
    LoadRule(reply);
}

void CFilterRuleDlg::LoadRule(CXmlDoc& reply) {
    std::string content;
    while (reply.FindChildElem()) {
        const std::string tag = reply.GetChildTagName();
        const std::string data = reply.GetChildData();
        if (tag == "filtername")
            m_rule.name = QString::fromStdString(data);
        else if (tag == "filterfield")
            m_rule.keyword = data;
        else if (tag == "filtertype")
            m_rule.type = data;
        else if (tag == "filtercontent")
            content = DecodeBase64Value(data);
        else if (tag == "orderid")
            m_rule.orderId = static_cast<uint32_t>(std::strtoul(data.c_str(), nullptr, 10));
        else if (tag == "enable")
            m_rule.enable = data == "1";
        else if (tag == "continue")
            m_rule.continueNext = data == "1";
        else if (tag == "action")
            m_rule.action = std::atoi(data.c_str());
        else if (tag == "deliverto")
            m_rule.deliverTo = std::atoi(data.c_str()) != 0;
        else if (tag == "delivertoaddr")
            m_rule.addresses = QString::fromStdString(data);
    }
    if (IsCombinationKeyword(m_rule.keyword))
        m_combination = content;
    else
        m_rule.content = QString::fromStdString(content);
}

void CFilterRuleDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = KitEdit(2080, kNameLimit, KitPlain, this);
    m_keyword = KitCombo(2050, Captions(FilterKeywords()), this);
    m_combinationButton = KitButton(1467, KitTr("Combination..."), this);
    m_type = KitCombo(2051, Captions(FilterTypes()), this);
    m_content = new QTextEdit(this);
    m_content->setObjectName(QStringLiteral("2082"));
    m_content->setAcceptRichText(false);
    m_content->setFixedHeight(m_content->fontMetrics().lineSpacing() * 4);
    auto* keywordRow = new QHBoxLayout;
    keywordRow->addWidget(m_keyword, 1);
    keywordRow->addWidget(m_combinationButton);
    form->addRow(KitTr("Filter name"), m_name);
    form->addRow(KitTr("Filter keyword"), keywordRow);
    form->addRow(KitTr("Filter type"), m_type);
    form->addRow(KitTr("Filter content"), m_content);
    form->addRow(QString(), new QLabel(KitTr("Separate multiple contents with a semicolon (;)"), this));
    m_enable = KitCheck(2137, KitTr("Enable"), this);
    form->addRow(QString(), m_enable);
    layout->addLayout(form);

    auto* group = new QGroupBox(KitTr("Action"), this);
    auto* actions = new QVBoxLayout(group);
    actions->addWidget(new QLabel(KitTr("If the message matches the filter rule, then"), group));
    const char* captions[3] = {"Discard the message", "Send a bounce mail to sender",
                               "Still deliver to the receiver"};
    for (int i = 0; i < 3; ++i) {
        m_actions[i] = KitRadio(kActionIds[i], KitTr(captions[i]), group);
        actions->addWidget(m_actions[i]);
        connect(m_actions[i], &QRadioButton::clicked, this, [this, i] { OnActionChange(i); });
    }
    auto* deliverRow = new QHBoxLayout;
    m_deliverTo = KitCheck(1302, KitTr("Deliver to"), group);
    m_addresses = KitEdit(1303, kAddressLimit, m_edit ? KitPlain : KitLowerCase, group);
    deliverRow->addWidget(m_deliverTo);
    deliverRow->addWidget(m_addresses, 1);
    actions->addLayout(deliverRow);
    auto* elseRow = new QHBoxLayout;
    elseRow->addWidget(new QLabel(KitTr("else"), group));
    m_continue = KitCheck(1301, KitTr("Continue next"), group);
    elseRow->addWidget(m_continue);
    elseRow->addStretch(1);
    actions->addLayout(elseRow);
    layout->addWidget(group);
    AddOkCancel(layout);

    m_name->setText(m_rule.name);
    m_name->setEnabled(!m_edit);
    m_keyword->setCurrentIndex(FilterKeywordIndex(m_rule.keyword));
    m_type->setCurrentIndex(FilterTypeIndex(m_rule.type));
    // A loaded content longer than the typing limit stays whole.
    m_contentLimit = std::max(kSimpleContentLimit, static_cast<int>(m_rule.content.size()));
    m_content->setPlainText(m_rule.content);
    m_enable->setChecked(m_rule.enable);
    if (m_rule.action >= 0 && m_rule.action < 3)
        m_actions[m_rule.action]->setChecked(true);
    m_deliverTo->setChecked(m_rule.deliverTo);
    m_addresses->setText(m_rule.addresses);
    m_addresses->setEnabled(!m_edit || m_rule.deliverTo);
    m_continue->setChecked(m_rule.continueNext);
    SetMode();

    connect(m_content, &QTextEdit::textChanged, this, [this] {
        if (m_content->isReadOnly())
            return;
        const QString text = m_content->toPlainText();
        if (text.size() > m_contentLimit) {
            m_content->setPlainText(text.left(m_contentLimit));
            m_content->moveCursor(QTextCursor::End);
        }
    });
    connect(m_keyword, &QComboBox::currentIndexChanged, this, [this](int) { OnKeywordChange(); });
    connect(m_type, &QComboBox::currentIndexChanged, this, [this](int) { OnTypeChange(); });
    connect(m_combinationButton, &QPushButton::clicked, this, [this] { OnCombination(); });
    connect(m_deliverTo, &QCheckBox::clicked, this,
            [this] { m_addresses->setEnabled(m_deliverTo->isChecked()); });
}

void CFilterRuleDlg::SetMode() {
    const bool combined = m_keyword->currentIndex() == kCombinationKeyword;
    m_combinationButton->setEnabled(combined);
    m_type->setEnabled(!combined);
    m_content->setReadOnly(combined);
    if (combined) {
        m_content->setEnabled(true);
        m_content->setPlainText(m_combination.empty() ? QString() : FormatCombinationText(m_combination));
    } else {
        OnTypeChange();
    }
}

void CFilterRuleDlg::OnKeywordChange() {
    if (m_keyword->currentIndex() == kCombinationKeyword)
        m_content->clear();
    else if (m_content->isReadOnly())
        m_content->clear(); // the readable line of the combination is no content
    SetMode();
}

void CFilterRuleDlg::OnTypeChange() {
    if (m_keyword->currentIndex() == kCombinationKeyword)
        return;
    const bool needed = FilterTypeNeedsContent(m_type->currentIndex());
    if (!needed)
        m_content->clear();
    m_content->setEnabled(needed);
}

void CFilterRuleDlg::OnActionChange(int action) {
    if (action == 2) {
        m_deliverTo->setChecked(true);
        m_addresses->setEnabled(true);
    } else if (m_addresses->text().isEmpty()) {
        m_deliverTo->setChecked(false);
        m_addresses->setEnabled(false);
    }
}

void CFilterRuleDlg::OnCombination() {
    CFilterCombinationDlg dialog(this);
    if (!m_combination.empty())
        dialog.LoadCombination(m_combination);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    m_combination = dialog.BuildCombination();
    m_content->setPlainText(FormatCombinationText(m_combination));
}

bool CFilterRuleDlg::OnOK() {
    const QString name = m_name->text();
    const QString addresses = m_addresses->text();
    if (!m_edit && name.isEmpty()) {
        KitMessage(this, 61410, QMessageBox::Warning);
        return false;
    }
    if (!m_edit && CInputCheck::HasAngleBracket(name.toStdString())) {
        KitMessage(this, 61466, QMessageBox::Warning);
        return false;
    }
    if (FilterTypeNeedsContent(m_type->currentIndex()) && m_content->toPlainText().isEmpty()) {
        KitMessage(this, 62705, QMessageBox::Warning);
        return false;
    }
    if (m_deliverTo->isChecked() && addresses.isEmpty()) {
        KitMessage(this, 61587, QMessageBox::Warning);
        return false;
    }
    if (m_deliverTo->isChecked() && !CInputCheck::IsMailAddressList(addresses.toStdString())) {
        KitMessage(this, 61465, QMessageBox::Warning);
        return false;
    }
    m_rule.name = name;
    m_rule.addresses = addresses;
    m_rule.content = m_content->toPlainText();
    m_rule.enable = m_enable->isChecked();
    m_rule.deliverTo = m_deliverTo->isChecked();
    m_rule.continueNext = m_continue->isChecked();
    for (int i = 0; i < 3; ++i)
        if (m_actions[i]->isChecked())
            m_rule.action = i;
    m_rule.keyword = KeywordValue();
    m_rule.type = TypeValue();
    return true;
}

// A stored value the lists do not know is kept until another is chosen.
std::string CFilterRuleDlg::KeywordValue() const {
    const int index = m_keyword->currentIndex();
    return index < 0 ? m_rule.keyword : FilterKeywords()[static_cast<size_t>(index)].value;
}

std::string CFilterRuleDlg::TypeValue() const {
    const int index = m_type->currentIndex();
    return index < 0 ? m_rule.type : FilterTypes()[static_cast<size_t>(index)].value;
}

void CFilterRuleDlg::BuildBody(CAdminRequest& request) const {
    const bool combined = IsCombinationKeyword(m_rule.keyword);
    request.Text("filtername", m_rule.name.toStdString())
        .Text("filterfield", m_rule.keyword)
        .Text("filtertype", m_rule.type)
        .Base64Text("filtercontent", combined ? m_combination : m_rule.content.toStdString())
        .Number("orderid", m_rule.orderId)
        .Flag("enable", m_rule.enable)
        .Text("action", std::to_string(m_rule.action))
        .Flag("deliverto", m_rule.deliverTo)
        .Text("delivertoaddr", m_rule.addresses.toStdString())
        .Flag("continue", m_rule.continueNext);
}
