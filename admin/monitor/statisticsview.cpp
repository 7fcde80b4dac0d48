#include "admin/monitor/statisticsview.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <span>

#include "admin/client/adminclient.h"
#include "admin/kit/kitstrings.h"
#include "common/xmldoc.h"

namespace {

struct Counter {
    int stringId;
    const char* element;
    bool bytes; // a byte total, kept as a floating number
};
constexpr Counter kSmtp[] = {{61302, "connecttotal", false},       {61303, "failconnecttotal", false},
                             {61304, "failauthtotal", false},      {61368, "messagetotal", false},
                             {61305, "messagebytes", true},        {61306, "filtermailtotal", false},
                             {61369, "currentconnecttotal", false}};
constexpr Counter kPop3[] = {{61307, "connecttotal", false},  {61308, "failconnecttotal", false},
                             {61309, "failauthtotal", false}, {61372, "messagetotal", false},
                             {61310, "messagebytes", true},   {61373, "currentconnecttotal", false}};
constexpr Counter kImap[] = {{62712, "connecttotal", false},       {62713, "failconnecttotal", false},
                             {62714, "failauthtotal", false},      {62715, "messagetotal", false},
                             {62716, "appendmessagetotal", false}, {62717, "currentconnecttotal", false}};
constexpr Counter kFtp[] = {{61377, "connecttotal", false},  {61378, "failconnecttotal", false},
                            {61379, "failauthtotal", false}, {61380, "storfiletotal", false},
                            {61381, "retrfiletotal", false}, {61382, "currentconnecttotal", false}};
constexpr Counter kAdmin[] = {
    {61311, "connecttotal", false}, {61312, "failconnecttotal", false}, {61313, "loginerrortimes", false}};
constexpr Counter kQueue[] = {{61314, "loopmailtotal", false},
                              {61315, "delaymailtotal", false},
                              {61316, "bouncemailtotal", false},
                              {61317, "filtermailtotal", false}};
constexpr Counter kDelivery[] = {
    {61318, "deliverytotal", false},         {61319, "deliverybytes", true},
    {61320, "deliveryfailure", false},       {61321, "deliverylocaltotal", false},
    {61322, "deliverylocalbytes", true},     {61323, "deliverylocalfailure", false},
    {61324, "deliveryremotetotal", false},   {61325, "deliveryremotebytes", true},
    {61326, "deliveryremotefailure", false}, {61327, "filtermailtotal", false}};

struct Group {
    int stringId;
    const char* element;
    std::span<const Counter> counters;
};
const Group kGroups[] = {
    {61297, "smtp", kSmtp},    {61354, "smtpssl", kSmtp},      {61298, "pop3", kPop3},
    {61355, "pop3ssl", kPop3}, {62711, "imap4", kImap},        {62718, "imap4ssl", kImap},
    {61376, "ftp", kFtp},      {61383, "ftpssl", kFtp},        {61299, "admin", kAdmin},
    {61300, "queue", kQueue},  {61301, "delivery", kDelivery},
};

const Counter* FindCounter(const Group& group, const std::string& element) {
    for (const Counter& counter : group.counters)
        if (element == counter.element)
            return &counter;
    return nullptr;
}

std::string Key(const std::string& service, const std::string& counter) {
    return service + "/" + counter;
}

} // namespace

CTreeListView::CTreeListView(IViewConnection* connection, QWidget* parent) : CKitView(connection, parent) {
    auto* layout = new QVBoxLayout(this);
    m_frame = new CTreeListFrame(this);
    layout->addWidget(m_frame, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* refresh = new QPushButton(KitString(KitText::Refresh), this);
    refresh->setObjectName("1031");
    refresh->setAutoDefault(false);
    row->addWidget(refresh);
    layout->addLayout(row);
    connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    Tree()->InsertColumn(0, KitString(61295), 0, 300);
    Tree()->InsertColumn(1, KitString(61296), 0, 100);
    Tree()->onKey = [this](int key) {
        if (key == Qt::Key_F5)
            Refresh();
    };
}

double CTreeListView::Value(const std::string& service, const std::string& counter) const {
    auto it = m_values.find(Key(service, counter));
    return it == m_values.end() ? 0 : it->second;
}

void CTreeListView::Refresh() {
    m_values.clear();
    Tree()->DeleteAllItems();
    FillStatistics();
}

void CTreeListView::LoadStatistics() {
    CAdminClient client;
    std::string report;
    if (!KitReportListResult(this, client.GetStatistics(false, report), client) || report.empty())
        return;
    CXmlDoc doc;
    doc.SetDoc(report);
    doc.ResetPos();
    if (!doc.FindElem("item"))
        return;
    doc.IntoElem();
    while (doc.FindElem()) {
        const std::string service = doc.GetTagName();
        for (const Group& group : kGroups) {
            if (service != group.element)
                continue;
            doc.ResetChildPos();
            while (doc.FindChildElem()) {
                const Counter* counter = FindCounter(group, doc.GetChildTagName());
                if (!counter)
                    continue;
                const std::string text = doc.GetChildData();
                m_values[Key(service, counter->element)] =
                    counter->bytes ? std::strtod(text.c_str(), nullptr)
                                   : static_cast<double>(std::strtoll(text.c_str(), nullptr, 10));
            }
        }
    }
}

void CTreeListView::FillStatistics() {
    LoadStatistics();
    // The rows stand even after a failed load, with every value 0.
    for (const Group& group : kGroups) {
        TreeListItem* parent = Tree()->InsertItem(KitString(group.stringId));
        for (const Counter& counter : group.counters) {
            TreeListItem* row = Tree()->InsertItem(KitString(counter.stringId), parent);
            const double value = Value(group.element, counter.element);
            Tree()->SetItemText(row, 1,
                                counter.bytes ? QString::asprintf("%.0f", value)
                                              : QString::number(static_cast<long long>(value)));
        }
    }
}
