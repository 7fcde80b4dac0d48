#pragma once

// The address-list pages of the SMTP settings view: each holds one or two groups, every group
// one option key whose entries travel joined by ";".

#include <QLineEdit>
#include <QListWidget>

#include <functional>
#include <string>
#include <vector>

#include "admin/kit/kitsettingsview.h"

struct SmtpListGroupSpec {
    const char* key;
    const char* caption; // nullptr: no group box
    int editId, addId, listId, deleteId;
    int capacity;
    const char* note;
    std::function<bool(const std::string&)> valid; // empty: any entry
};

// An entry edit, Add, the list in alphabetical order and Delete.
class CSmtpListGroup : public QWidget {
  public:
    CSmtpListGroup(const SmtpListGroupSpec& spec, QWidget* parent);
    const SmtpListGroupSpec& Spec() const { return m_spec; }
    // The typed entry, trimmed; false when the entry check refused it (message shown).
    bool AddTyped();
    void DeleteSelected();
    void Clear() { m_list->clear(); }
    // Unchecked: what the reply holds is kept as it stands.
    void Insert(const QString& entry);
    QString Joined() const;
    QListWidget* List() const { return m_list; }
    std::function<void()> changed;

  private:
    SmtpListGroupSpec m_spec;
    QLineEdit* m_edit;
    QListWidget* m_list;
};

class CSmtpListPage : public CKitSettingsPage {
  public:
    CSmtpListPage(const QString& caption, std::vector<SmtpListGroupSpec> groups);
    void Load(CXmlDoc& reply) override;
    void WriteBody(CAdminRequest& request) const override;
    CSmtpListGroup* Group(int index) const { return m_groups.at(static_cast<size_t>(index)); }

  private:
    std::vector<CSmtpListGroup*> m_groups;
};

// The HELO/EHLO page also carries the good names, which no control shows.
class CEhloFilterPage : public CSmtpListPage {
  public:
    CEhloFilterPage();
    void Load(CXmlDoc& reply) override;
    void WriteBody(CAdminRequest& request) const override;
    static const char* DefaultGoodEhlo();

  private:
    QString m_goodEhlo;
};

CSmtpListPage* NewMailFromFilterPage();
CSmtpListPage* NewRcptToFilterPage();
CSmtpListPage* NewOpenRelayDomainsPage();
CSmtpListPage* NewTrustedHostsPage();
