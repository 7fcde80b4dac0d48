#include "admin/settings/sysoptiondns.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/client/inputcheck.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/settings/sysoptionview.h"
#include "admin/settings/sysstrings.h"
#include "common/xmldoc.h"

namespace {

constexpr int kZoneLimit = 128, kMaxRecords = 2000;

QString AddressOf(const CKitIpEdit* edit) {
    return edit->IsBlank() ? QStringLiteral("0.0.0.0") : edit->text().trimmed();
}

} // namespace

CSysZoneList::CSysZoneList(int editId, int addId, int listId, int deleteId, int upId, int downId,
                           QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    m_edit = KitEdit(editId, kZoneLimit, KitPlain, this);
    auto* add = KitButton(addId, KitString(KitText::Add), this);
    auto* remove = KitButton(deleteId, KitString(KitText::Delete), this);
    row->addWidget(m_edit, 1);
    row->addWidget(add);
    row->addWidget(remove);
    m_order = new CKitOrderedList(listId, upId, downId, this);
    layout->addLayout(row);
    layout->addWidget(m_order, 1);
    m_order->changed = [this] { Changed(); };
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
}

void CSysZoneList::Changed() {
    if (changed)
        changed();
}

void CSysZoneList::SetJoined(const QString& joined) {
    m_order->SetItems(joined.split(QLatin1Char(';'), Qt::SkipEmptyParts));
}

QString CSysZoneList::Joined() const {
    return m_order->Items().join(QLatin1Char(';'));
}

void CSysZoneList::OnAdd() {
    const QString text = m_edit->text();
    if (text.isEmpty())
        return;
    if (!CInputCheck::IsDomainName(text.toStdString(), true)) {
        KitMessage(this, 61334, QMessageBox::Warning);
        m_edit->setFocus();
        return;
    }
    if (!m_order->Items().contains(text))
        m_order->List()->addItem(text);
    m_edit->clear();
    Changed();
}

void CSysZoneList::OnDelete() {
    const QList<QListWidgetItem*> selected = List()->selectedItems();
    if (!selected.isEmpty())
        delete List()->takeItem(List()->row(selected.front()));
    Changed();
}

CAdvancedDnsPage::CAdvancedDnsPage() : CKitSettingsPage(KitString(61608)) {
    auto* layout = new QVBoxLayout(this);
    m_mode = new QButtonGroup(this);
    auto* windows = KitRadio(1123, KitTr("Use DNS server in Windows TCP/IP setting"), this);
    auto* given = KitRadio(1126, KitTr("Use the following DNS servers"), this);
    m_mode->addButton(windows, 0);
    m_mode->addButton(given, 1);
    windows->setChecked(true);
    layout->addWidget(windows);
    layout->addWidget(given);
    auto* servers = new QFormLayout;
    m_primary = new CKitIpEdit(1124, this);
    m_second = new CKitIpEdit(1125, this);
    servers->addRow(KitTr("Primary DNS server"), m_primary);
    servers->addRow(KitTr("Second DNS server"), m_second);
    layout->addLayout(servers);
    m_lookupRoot = KitCheck(1457, KitTr("Lookup MX records from root DNS when DNS lookup fails"), this);
    m_lookupRoot->setChecked(true);
    layout->addWidget(m_lookupRoot);
    auto* cacheBox = new QGroupBox(this);
    auto* cache = new QFormLayout(cacheBox);
    m_cache = KitCheck(1146, KitTr("Use DNS record cache"), cacheBox);
    m_records = KitEdit(1147, 4, KitDigits, cacheBox);
    m_records->setText(QString::number(kMaxRecords));
    m_records->setMaximumWidth(80);
    m_clear = KitButton(1140, KitString(SysText::ClearDnsCache), cacheBox);
    m_expire = new QSlider(Qt::Horizontal, cacheBox);
    m_expire->setObjectName(QStringLiteral("1139"));
    m_expire->setRange(1, 100);
    m_expire->setSingleStep(5);
    m_expire->setPageStep(5);
    m_expireText = new QLabel(QStringLiteral("0"), cacheBox);
    m_expireText->setObjectName(QStringLiteral("1148"));
    cache->addRow(m_cache);
    m_recordArrows = new CKitUpDown(1138, m_records, 1, kMaxRecords, true, cacheBox);
    cache->addRow(KitTr("Max. records"), m_recordArrows->WithBuddy());
    auto* expireRow = new QHBoxLayout;
    expireRow->addWidget(m_expire, 1);
    expireRow->addWidget(m_expireText);
    expireRow->addWidget(new QLabel(KitTr("days"), cacheBox));
    cache->addRow(KitTr("Expire"), expireRow);
    cache->addRow(m_clear);
    WatchControls();
    // Typing a root server alone is no change; adding, deleting or moving one is.
    m_roots = new CSysZoneList(1456, 2069, 1455, 2070, 1408, 1409, this);
    m_roots->SetJoined(QStringLiteral("a.gtld-servers.net;b.gtld-servers.net"));
    m_roots->changed = [this] { MarkModified(); };
    layout->addWidget(m_roots, 1);
    layout->addWidget(cacheBox);
    connect(m_mode, &QButtonGroup::idClicked, this, [this] { ShowEnabling(); });
    connect(m_lookupRoot, &QCheckBox::clicked, this, [this] { ShowEnabling(); });
    connect(m_cache, &QCheckBox::clicked, this, [this] { ShowEnabling(); });
    connect(m_expire, &QSlider::valueChanged, this, [this](int value) {
        m_expireText->setText(QString::number(value));
        MarkModified();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] { OnClearCache(); });
    ShowEnabling();
}

void CAdvancedDnsPage::ShowEnabling() {
    const bool given = m_mode->checkedId() == 1;
    m_primary->setEnabled(given);
    m_second->setEnabled(given);
    m_roots->setEnabled(m_lookupRoot->isChecked());
    for (QWidget* control : std::initializer_list<QWidget*>{m_records, m_recordArrows, m_expire, m_clear})
        control->setEnabled(m_cache->isChecked());
}

void CAdvancedDnsPage::SetAddressText(CKitIpEdit* edit, const QString& text) {
    edit->clear();
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return;
    QStringList fields;
    for (const QString& part : parts)
        fields << QString::number(KitLeadingNumber(part.trimmed()) % 256);
    edit->setText(fields.join(QLatin1Char('.')));
}

void CAdvancedDnsPage::Load(CXmlDoc& reply) {
    QString servers, expire;
    bool hasServers = false, hasExpire = false;
    ReadReplySection(reply, "dnssetup", [&](const std::string& tag, const std::string& data) {
        const QString text = QString::fromStdString(data);
        const uint64_t number = KitLeadingNumber(text.trimmed());
        if (tag == "dnstype")
            m_mode->button(number == 1 ? 1 : 0)->setChecked(true);
        else if (tag == "dnsip")
            servers = text, hasServers = true;
        else if (tag == "dnscachetype")
            m_cache->setChecked(number != 0);
        else if (tag == "dnscachelen")
            m_records->setText(QString::number(number));
        else if (tag == "dnscachetime")
            expire = text, hasExpire = true;
        else if (tag == "lookuprootdns")
            m_lookupRoot->setChecked(number != 0);
        else if (tag == "rootdns")
            m_roots->SetJoined(text);
    });
    if (hasServers) {
        m_primary->clear();
        m_second->clear();
        const QString trimmed = servers.trimmed();
        qsizetype split = trimmed.indexOf(QLatin1Char(';'));
        if (split < 0)
            split = trimmed.indexOf(QLatin1Char(' '));
        SetAddressText(m_primary, split < 0 ? trimmed : trimmed.left(split));
        if (split >= 0)
            SetAddressText(m_second, trimmed.mid(split + 1));
    }
    if (hasExpire) {
        m_expire->setValue(static_cast<int>(std::min<uint64_t>(KitLeadingNumber(expire.trimmed()), 100)));
        m_expireText->setText(expire);
    }
    ShowEnabling();
}

bool CAdvancedDnsPage::Store() {
    return m_primary->Check(this) && m_second->Check(this);
}

bool CAdvancedDnsPage::Check() {
    if (m_mode->checkedId() != 1 || !m_primary->IsBlank() || !m_second->IsBlank())
        return true;
    KitMessage(this, 61594, QMessageBox::Warning);
    return false;
}

void CAdvancedDnsPage::WriteBody(CAdminRequest& request) const {
    QStringList servers;
    for (const CKitIpEdit* edit : {m_primary, m_second})
        if (AddressOf(edit) != QLatin1String("0.0.0.0"))
            servers << AddressOf(edit);
    bool ok = false;
    const int records = m_records->text().toInt(&ok);
    request.Open("dnssetup")
        .Number("dnstype", m_mode->checkedId() == 1 ? 1 : 0)
        .Text("dnsip", servers.join(QLatin1Char(';')).toStdString())
        .Flag("dnscachetype", m_cache->isChecked())
        .Number("dnscachelen", ok && records <= kMaxRecords ? static_cast<uint64_t>(records) : kMaxRecords)
        .Text("dnscachetime", m_expireText->text().toStdString())
        .Flag("lookuprootdns", m_lookupRoot->isChecked())
        .Text("rootdns", m_roots->Joined().toStdString())
        .Close();
}

void CAdvancedDnsPage::OnClearCache() {
    KitReportChangeReply(this, JudgeKitReply(SendAdminRequest(CAdminRequest(118, 10, 18).Bare())));
}

CAdvancedRblPage::CAdvancedRblPage() : CKitSettingsPage(KitString(61609)) {
    auto* layout = new QVBoxLayout(this);
    m_useRbl = KitCheck(1145, KitTr("Use RBL(Real-time Black List)"), this);
    m_useRwl = KitCheck(1146, KitTr("Use RWL(Real-time White List)"), this);
    WatchControls();
    m_rbl = new CSysZoneList(1144, 2069, 1141, 2070, 1408, 1409, this);
    m_rwl = new CSysZoneList(1147, 2074, 1142, 2076, 1410, 1411, this);
    for (CSysZoneList* list : {m_rbl, m_rwl})
        list->changed = [this] { MarkModified(); };
    layout->addWidget(m_useRbl);
    layout->addWidget(m_rbl, 1);
    layout->addWidget(m_useRwl);
    layout->addWidget(m_rwl, 1);
    for (QCheckBox* box : {m_useRbl, m_useRwl})
        connect(box, &QCheckBox::clicked, this, [this] { ShowEnabling(); });
    ShowEnabling();
}

void CAdvancedRblPage::ShowEnabling() {
    m_rbl->setEnabled(m_useRbl->isChecked());
    m_rwl->setEnabled(m_useRwl->isChecked());
}

void CAdvancedRblPage::Load(CXmlDoc& reply) {
    const auto take = [](QCheckBox* use, CSysZoneList* list, const char* type, const char* zones) {
        return [=](const std::string& tag, const std::string& data) {
            if (tag == type)
                use->setChecked(KitLeadingNumber(QString::fromStdString(data).trimmed()) != 0);
            else if (tag == zones)
                list->SetJoined(QString::fromStdString(data));
        };
    };
    ReadReplySection(reply, "rblsetup", take(m_useRbl, m_rbl, "rbltype", "rbldomain"));
    ReadReplySection(reply, "rwlsetup", take(m_useRwl, m_rwl, "rwltype", "rwldomain"));
    ShowEnabling();
}

void CAdvancedRblPage::WriteBody(CAdminRequest& request) const {
    request.Open("rblsetup")
        .Flag("rbltype", m_useRbl->isChecked())
        .Text("rbldomain", m_rbl->Joined().toStdString())
        .Close()
        .Open("rwlsetup")
        .Flag("rwltype", m_useRwl->isChecked())
        .Text("rwldomain", m_rwl->Joined().toStdString())
        .Close();
}
