#pragma once

// The "DNS Setup" and "RBL/RWL Setup" pages of the system options: how the server resolves
// names, its DNS cache, the root servers for MX look-ups, and the ordered DNS list zones.

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <functional>

#include "admin/kit/kitfields.h"
#include "admin/kit/kitsettingsview.h"

// An ordered list of domain names with its edit and Add, Delete, Up and Down: entries are
// strict domain names, kept in the administrator's order without exact duplicates.
class CSysZoneList : public QWidget {
  public:
    CSysZoneList(int editId, int addId, int listId, int deleteId, int upId, int downId,
                 QWidget* parent = nullptr);
    // Non-empty pieces of the ";"-joined text.
    void SetJoined(const QString& joined);
    QString Joined() const;
    void OnAdd();
    void OnDelete();
    QListWidget* List() const { return m_order->List(); }
    // After every add, delete or move.
    std::function<void()> changed;

  private:
    void Changed();
    QLineEdit* m_edit;
    CKitOrderedList* m_order;
};

class CAdvancedDnsPage : public CKitSettingsPage {
  public:
    CAdvancedDnsPage();
    void Load(CXmlDoc& reply) override;
    bool Store() override;
    // Mode 1 needs a server address.
    bool Check() override;
    void WriteBody(CAdminRequest& request) const override;
    // Empties the server's DNS cache now (118.10.18); the page is not saved by it.
    void OnClearCache();
    // A dotted address into the control when it has exactly four parts; blank otherwise.
    static void SetAddressText(CKitIpEdit* edit, const QString& text);

  private:
    void ShowEnabling();
    QButtonGroup* m_mode;
    CKitIpEdit *m_primary, *m_second;
    QCheckBox *m_lookupRoot, *m_cache;
    CSysZoneList* m_roots;
    QLineEdit* m_records;
    CKitUpDown* m_recordArrows;
    QPushButton* m_clear;
    QSlider* m_expire;
    QLabel* m_expireText;
};

class CAdvancedRblPage : public CKitSettingsPage {
  public:
    CAdvancedRblPage();
    void Load(CXmlDoc& reply) override;
    void WriteBody(CAdminRequest& request) const override;
    CSysZoneList* Rbl() const { return m_rbl; }
    CSysZoneList* Rwl() const { return m_rwl; }

  private:
    void ShowEnabling();
    QCheckBox *m_useRbl, *m_useRwl;
    CSysZoneList *m_rbl, *m_rwl;
};
