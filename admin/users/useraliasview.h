#pragma once

// The user alias view, feature 28, with its "User Alias" dialog and the "Select User" dialog
// that picks the real mailbox.

#include <QLineEdit>

#include <string>
#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitdomainbox.h"
#include "admin/kit/kitlistview.h"

class CSelectMailboxDlg : public CKitDialog {
  public:
    explicit CSelectMailboxDlg(IViewConnection* connection, QWidget* parent = nullptr);
    QString value;   // stored as realmailbox: the bare name for the primary domain
    QString display; // name "@" domain

    void OnInitDialog() override;
    bool OnOK() override;
    CKitReportList* List() const { return m_list; }
    CKitDomainBox* DomainBox() const { return m_domains; }

  private:
    void FillList();
    IViewConnection* m_connection;
    QString m_primary;
    int m_userType = 0;
    QStringList m_range;
    std::vector<UserItem> m_accounts;
    CKitDomainBox* m_domains = nullptr;
    CKitReportList* m_list = nullptr;
};

class CUserAliasDlg : public CKitDialog {
  public:
    CUserAliasDlg(IViewConnection* connection, QWidget* parent = nullptr);
    QString alias;
    QString realDisplay;
    QString description;
    bool aliasEditable = true;
    QString realValue;

    void OnInitDialog() override;
    bool OnOK() override;
    void OnSelect();

  private:
    void StoreControls();
    void ShowMembers();
    IViewConnection* m_connection;
    QLineEdit *m_alias = nullptr, *m_real = nullptr, *m_description = nullptr;
};

class CUserAliasView : public CKitListView {
  public:
    explicit CUserAliasView(IViewConnection* connection, QWidget* parent = nullptr);
    CKitDomainBox* DomainBox() const { return m_domainBox; }
    void FillList();
    QString GetSelectedDomain() const { return m_domainBox->SelectedDomain(); }
    void OnAdd() override;
    void OnModify() override;
    void OnDelete() override;

  protected:
    void Load() override;
    void ClearCaches() override;
    bool CanAdd() const override;

  private:
    QStringList RowCells(const UserAliasItem& alias) const;
    QString RealDisplay(const std::string& realmailbox) const;
    // The cached alias of that name for the domain (an empty stored domain is the primary's).
    int FindAlias(const std::string& name, const QString& domain) const;
    std::vector<std::string> m_domainNames;
    std::vector<UserAliasItem> m_aliases;
    CKitDomainBox* m_domainBox = nullptr;
};

void RegisterUserAliasStrings();
