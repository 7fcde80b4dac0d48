#include "admin/frame/features.h"

#include "admin/frame/messages.h"

#include <QLabel>
#include <QVBoxLayout>

#include <array>

namespace {

constexpr FeatureInfo kFeatures[] = {
    {0, QT_TRANSLATE_NOOP("Admin", "System Information"), -1, true},
    {1, QT_TRANSLATE_NOOP("Admin", "System Setup"), 0, true},
    {2, QT_TRANSLATE_NOOP("Admin", "Services"), 1, false},
    {3, QT_TRANSLATE_NOOP("Admin", "SMTP Setup"), 1, false},
    {4, QT_TRANSLATE_NOOP("Admin", "Mail Filter"), 1, false},
    {5, QT_TRANSLATE_NOOP("Admin", "Internet Settings"), 1, false},
    {6, QT_TRANSLATE_NOOP("Admin", "Mail Gateway"), 1, false},
    {7, QT_TRANSLATE_NOOP("Admin", "POP3 Download"), 6, false},
    {8, QT_TRANSLATE_NOOP("Admin", "ETRN Download"), 6, false},
    {9, QT_TRANSLATE_NOOP("Admin", "Scheduler"), 1, false},
    {10, QT_TRANSLATE_NOOP("Admin", "Advanced Settings"), 1, true},
    {11, QT_TRANSLATE_NOOP("Admin", "System Options"), 10, false},
    {12, QT_TRANSLATE_NOOP("Admin", "Mail Monitoring"), 10, true},
    {13, QT_TRANSLATE_NOOP("Admin", "Mail Signature"), 10, true},
    {14, QT_TRANSLATE_NOOP("Admin", "Public Mailbox"), 1, true},
    {15, QT_TRANSLATE_NOOP("Admin", "SSL Certificate"), 1, false},
    {16, QT_TRANSLATE_NOOP("Admin", "Anti-Virus Setup"), 1, false},
    {17, QT_TRANSLATE_NOOP("Admin", "SMS Notification"), 1, false},
    {18, QT_TRANSLATE_NOOP("Admin", "System Backup"), 1, false},
    {19, QT_TRANSLATE_NOOP("Admin", "Administrator"), 1, false},
    {20, QT_TRANSLATE_NOOP("Admin", "Change Password"), 1, true},
    {22, QT_TRANSLATE_NOOP("Admin", "Domain Settings"), 0, true},
    {23, QT_TRANSLATE_NOOP("Admin", "Domains"), 22, true},
    {24, QT_TRANSLATE_NOOP("Admin", "Domain Aliases"), 22, true},
    {25, QT_TRANSLATE_NOOP("Admin", "User and Group"), 0, true},
    {26, QT_TRANSLATE_NOOP("Admin", "Users"), 25, true},
    {27, QT_TRANSLATE_NOOP("Admin", "Groups"), 25, true},
    {28, QT_TRANSLATE_NOOP("Admin", "User Aliases"), 25, true},
    {29, QT_TRANSLATE_NOOP("Admin", "Public Contacts"), 25, false},
    {30, QT_TRANSLATE_NOOP("Admin", "System Status"), 0, false},
    {31, QT_TRANSLATE_NOOP("Admin", "Mail Queue"), 30, false},
    {32, QT_TRANSLATE_NOOP("Admin", "VEXO Queue"), 30, false},
    {33, QT_TRANSLATE_NOOP("Admin", "Current Statistic"), 30, false},
    {34, QT_TRANSLATE_NOOP("Admin", "System Logs"), 0, false},
    {35, QT_TRANSLATE_NOOP("Admin", "SYSTEM"), 34, false},
    {36, QT_TRANSLATE_NOOP("Admin", "SMTP"), 34, false},
    {37, QT_TRANSLATE_NOOP("Admin", "Secure SMTP"), 34, false},
    {38, QT_TRANSLATE_NOOP("Admin", "POP3"), 34, false},
    {39, QT_TRANSLATE_NOOP("Admin", "Secure POP3"), 34, false},
    {40, QT_TRANSLATE_NOOP("Admin", "IMAP"), 34, false},
    {41, QT_TRANSLATE_NOOP("Admin", "Secure IMAP"), 34, false},
    {42, QT_TRANSLATE_NOOP("Admin", "QUEUE"), 34, false},
    {43, QT_TRANSLATE_NOOP("Admin", "WEBMAIL"), 34, false},
    {44, QT_TRANSLATE_NOOP("Admin", "Secure WEBMAIL"), 34, false},
    {45, QT_TRANSLATE_NOOP("Admin", "FTP"), 34, false},
    {46, QT_TRANSLATE_NOOP("Admin", "Secure FTP"), 34, false},
    {47, QT_TRANSLATE_NOOP("Admin", "VEXO"), 34, false},
    {48, QT_TRANSLATE_NOOP("Admin", "ADMIN"), 34, false},
    {49, QT_TRANSLATE_NOOP("Admin", "Help"), 0, true},
};

std::array<FeatureViewFactory, kFeatureCount>& Factories() {
    static std::array<FeatureViewFactory, kFeatureCount> factories;
    return factories;
}

std::array<ConnectedViewFactory, kFeatureCount>& ConnectedFactories() {
    static std::array<ConnectedViewFactory, kFeatureCount> factories;
    return factories;
}

// The place of a feature whose view comes in a later part: its caption and nothing else.
class CEmptyFeatureView : public IFeatureView {
  public:
    explicit CEmptyFeatureView(const QString& caption) : m_widget(new QWidget) {
        auto* layout = new QVBoxLayout(m_widget);
        auto* label = new QLabel(caption, m_widget);
        label->setAlignment(Qt::AlignCenter);
        label->setEnabled(false);
        layout->addWidget(label);
    }
    QWidget* Widget() override { return m_widget; }
    void Refresh() override {}

  private:
    QWidget* m_widget; // owned by the window once placed
};

} // namespace

const FeatureInfo* FindFeature(int index) {
    for (const FeatureInfo& feature : kFeatures)
        if (feature.index == index)
            return &feature;
    return nullptr;
}

int FeatureIconIndex(int index) {
    if (index == kHelpFeature)
        return 36;
    return index >= 35 ? 35 : index;
}

bool IsSettingsFeature(int index) {
    for (int settings : {3, 5, 11, 16, 17, 18, 20})
        if (settings == index)
            return true;
    return false;
}

std::vector<FeatureRecord> BuildFeatureRecords(int userType) {
    std::vector<FeatureRecord> records;
    if (userType < 0)
        return records;
    const bool system = userType == 0;
    // The table is in tree order; a record's parent is the last record of its parent feature.
    std::array<int, kFeatureCount> position;
    position.fill(-1);
    for (const FeatureInfo& feature : kFeatures) {
        if (!system && !feature.domainAdmin)
            continue;
        FeatureRecord record;
        record.caption = AdminTr(feature.caption);
        record.parent = feature.parent < 0 ? -1 : position[static_cast<size_t>(feature.parent)];
        record.iconIndex = FeatureIconIndex(feature.index);
        record.featureIndex = feature.index;
        if (feature.parent >= 0 && record.parent < 0)
            continue;
        position[static_cast<size_t>(feature.index)] = static_cast<int>(records.size());
        records.push_back(record);
    }
    return records;
}

void RegisterFeatureView(int index, FeatureViewFactory factory) {
    if (index >= 0 && index < kFeatureCount) {
        Factories()[static_cast<size_t>(index)] = std::move(factory);
        ConnectedFactories()[static_cast<size_t>(index)] = nullptr;
    }
}

void RegisterConnectedView(int index, ConnectedViewFactory factory) {
    if (index >= 0 && index < kFeatureCount) {
        ConnectedFactories()[static_cast<size_t>(index)] = std::move(factory);
        Factories()[static_cast<size_t>(index)] = nullptr;
    }
}

std::unique_ptr<IFeatureView> CreateFeatureView(int index, IViewConnection& connection) {
    if (index >= 0 && index < kFeatureCount && index != kHelpFeature && FindFeature(index))
        if (const ConnectedViewFactory& factory = ConnectedFactories()[static_cast<size_t>(index)])
            return factory(connection);
    return CreateFeatureView(index);
}

std::unique_ptr<IFeatureView> CreateFeatureView(int index) {
    if (index < 0 || index >= kFeatureCount || index == kHelpFeature || !FindFeature(index))
        return nullptr;
    if (const FeatureViewFactory& factory = Factories()[static_cast<size_t>(index)])
        return factory();
    return std::make_unique<CEmptyFeatureView>(AdminTr(FindFeature(index)->caption));
}
