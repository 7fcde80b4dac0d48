#include "admin/mailsettings/filterview.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/frame/features.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "admin/mailsettings/filtercondition.h"
#include "admin/mailsettings/filterruledlg.h"
#include "admin/mailsettings/mailtexts.h"
#include "common/digests.h"
#include "common/xmldoc.h"

namespace {

KitSortState g_sort;
constexpr int kFilterImage = 4;
constexpr uint32_t kLastProposed = 2147483647;

uint32_t ReadOrder(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

} // namespace

CFilterView::CFilterView(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 2058, parent) {
    AddColumn(61459, 100);
    AddColumn(61460, 120);
    AddColumn(61461, 180);
    AddColumn(61462, 180);
    AddColumn(62709, 60);
    AddColumn(62710, 80);
    List()->SetSortedInsertion(false);
    List()->header()->setSectionsClickable(false);
    List()->header()->setSortIndicatorShown(false);
    PlaceOrderButtons();
    AddButton(2026, KitText::Add, AddRole);
    AddButton(2078, KitText::Modify, ModifyRole);
    AddButton(2079, KitText::Delete, DeleteRole);
    AddButton(2076, KitText::Refresh, RefreshRole);
    DisableSelectionButtons();
}

// Up and Down stand beside the list, at its right edge, halfway down.
void CFilterView::PlaceOrderButtons() {
    auto* up = KitButton(1408, KitString(KitText::Up), this);
    auto* down = KitButton(1409, KitString(KitText::Down), this);
    connect(up, &QPushButton::clicked, this, [this] { OnUp(); });
    connect(down, &QPushButton::clicked, this, [this] { OnDown(); });
    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(up);
    buttons->addWidget(down);
    buttons->addStretch(1);
    auto* form = static_cast<QVBoxLayout*>(layout());
    const int index = form->indexOf(List());
    form->removeWidget(List());
    auto* row = new QHBoxLayout;
    row->addWidget(List(), 1);
    row->addLayout(buttons);
    form->insertLayout(index, row, 1);
}

void CFilterView::Refresh() {
    CopyConnectionData();
    Load();
    DisableSelectionButtons();
}

// A refused or missing list keeps the rows shown before.
void CFilterView::Load() {
    const std::string reply = SendAdminRequest(CAdminRequest(109, 15).Bare());
    if (!KitReportListReply(this, JudgeKitReply(reply)))
        return;
    ClearCaches();
    CXmlDoc doc;
    if (OpenKitReply(reply, doc)) {
        uint32_t counter = 0;
        while (doc.FindChildElem("item")) {
            FilterRuleItem rule;
            rule.orderId = counter++;
            doc.IntoElem();
            while (doc.FindChildElem()) {
                const std::string tag = doc.GetChildTagName();
                const std::string data = doc.GetChildData();
                if (tag == "filtername")
                    rule.name = data;
                else if (tag == "filterfield")
                    rule.keyword = data;
                else if (tag == "filtertype")
                    rule.type = data;
                else if (tag == "filtercontent")
                    rule.content = DecodeBase64Value(data);
                else if (tag == "delivertoaddr")
                    rule.addresses = data;
                else if (tag == "orderid") {
                    rule.orderId = ReadOrder(data);
                    counter = std::max(counter, rule.orderId);
                } else if (tag == "enable")
                    rule.enable = std::atoi(data.c_str());
                else if (tag == "action")
                    rule.action = std::atoi(data.c_str());
                else if (tag == "deliverto")
                    rule.deliverTo = std::atoi(data.c_str());
                else if (tag == "continue")
                    rule.continueNext = std::atoi(data.c_str());
            }
            doc.OutOfElem();
            m_rules.push_back(std::move(rule));
        }
    }
    // The server's order: ascending numbers, equal ones as listed.
    std::stable_sort(m_rules.begin(), m_rules.end(),
                     [](const FilterRuleItem& a, const FilterRuleItem& b) { return a.orderId < b.orderId; });
    FillList();
}

QStringList CFilterView::RowTexts(const FilterRuleItem& rule) const {
    const QString content = IsCombinationKeyword(rule.keyword) ? FormatCombinationText(rule.content)
                                                               : QString::fromStdString(rule.content);
    return {QString::fromStdString(rule.name),
            FilterKeywordCaption(rule.keyword),
            FilterTypeCaption(rule.type),
            content,
            KitString(rule.enable == 1 ? 61567 : 61568),
            KitString(rule.continueNext == 1 ? 62707 : 62708)};
}

void CFilterView::FillList() {
    List()->ClearRows();
    for (const FilterRuleItem& rule : m_rules)
        List()->InsertRow(RowTexts(rule), kFilterImage);
}

void CFilterView::SendChange(const CAdminRequest& request) {
    if (KitReportChangeReply(this, JudgeKitReply(SendAdminRequest(request.Bare()))))
        Refresh();
}

void CFilterView::OnAdd() {
    // A new rule goes after every other one.
    uint32_t order = 0;
    if (!m_rules.empty()) {
        if (m_rules.back().orderId >= kLastProposed && !Renumber(true))
            return;
        order = m_rules.back().orderId + 1;
    }
    CFilterRuleDlg dialog(order, this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    CAdminRequest request(109, 10);
    dialog.BuildBody(request);
    SendChange(request);
}

void CFilterView::OnModify() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    const std::string name = m_rules.at(static_cast<size_t>(rows.front())).name;
    const std::string reply = SendAdminRequest(CAdminRequest(109, 13).Text("filtername", name).Bare());
    // Without the rule there is nothing to edit: defaults must not be saved over it.
    if (!KitReportGetReply(this, JudgeKitReply(reply)))
        return;
    CXmlDoc doc;
    OpenKitReply(reply, doc);
    CFilterRuleDlg dialog(doc, this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    CAdminRequest request(109, 12);
    dialog.BuildBody(request);
    SendChange(request);
}

void CFilterView::OnDelete() {
    DeleteWithOneRequest(CAdminRequest(109, 11), "filtername", 0);
}

bool CFilterView::SendOrder(const std::vector<std::pair<std::string, uint32_t>>& pairs) {
    CAdminRequest request(109, 14);
    for (const auto& [name, order] : pairs)
        request.Open("item").Text("filtername", name).Number("orderid", order).Close();
    return JudgeKitReply(SendAdminRequest(request.Bare())).kind == KitReply::Success;
}

bool CFilterView::Renumber(bool compact) {
    std::vector<std::pair<std::string, uint32_t>> changes;
    std::vector<uint32_t> wanted(m_rules.size());
    for (size_t k = 0; k < m_rules.size(); ++k) {
        wanted[k] = compact ? static_cast<uint32_t>(k) : m_rules[k].orderId;
        if (!compact && k > 0 && wanted[k] <= wanted[k - 1])
            wanted[k] = wanted[k - 1] + 1;
        if (wanted[k] != m_rules[k].orderId)
            changes.emplace_back(m_rules[k].name, wanted[k]);
    }
    // The server takes two rules per request.
    for (size_t i = 0; i < changes.size(); i += 2) {
        std::vector<std::pair<std::string, uint32_t>> pair(
            changes.begin() + static_cast<long>(i),
            changes.begin() + static_cast<long>(std::min(i + 2, changes.size())));
        if (!SendOrder(pair))
            return false;
    }
    for (size_t k = 0; k < m_rules.size(); ++k)
        m_rules[k].orderId = wanted[k];
    return true;
}

void CFilterView::Move(int step) {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    const int from = rows.front();
    const int to = from + step;
    const int count = static_cast<int>(m_rules.size());
    if (from >= count || to < 0 || to >= count)
        return;
    // Equal numbers would leave the order to chance: make them unique first.
    if (!Renumber(false))
        return;
    FilterRuleItem& moved = m_rules[static_cast<size_t>(from)];
    FilterRuleItem& other = m_rules[static_cast<size_t>(to)];
    if (!SendOrder({{moved.name, other.orderId}, {other.name, moved.orderId}}))
        return;
    std::swap(moved.orderId, other.orderId);
    std::swap(moved, other);
    QTreeWidgetItem* item = List()->takeTopLevelItem(from);
    List()->insertTopLevelItem(to, item);
    List()->clearSelection();
    item->setSelected(true);
    List()->setCurrentItem(item);
}

void RegisterFilterView() {
    AddMailSettingsTexts();
    RegisterConnectedView(4, [](IViewConnection& c) { return std::make_unique<CFilterView>(&c); });
}
