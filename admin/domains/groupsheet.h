#pragma once

// The group property sheet: General, Member, Permission, Mail Sender and Group Manager. The
// view writes the pages' members before the sheet runs (a wizard to add, tabs to modify) and
// reads them after Finish or OK; the sheet sends nothing.

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include "admin/client/adminrecords.h"
#include "admin/frame/features.h"
#include "admin/kit/kitdialog.h"

class CGroupAddressPage;

// "General": the group's name and description.
class CAddGroupPage1 : public CKitPage {
  public:
    CAddGroupPage1();
    QString name, description;
    bool nameEditable = true;

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    bool LeavePage() override;
    bool OnWizardNext() override;

  private:
    QLineEdit *m_name = nullptr, *m_description = nullptr;
};

// "Permission": who may send to the group and who sees it in webmail.
class CAddGroupPage3 : public CKitPage {
  public:
    CAddGroupPage3();
    // The stored values; one that no button stands for is kept unless a button is chosen.
    uint64_t sendRight = 0;
    uint64_t visibleRight = 0;
    bool senderVisible = true;

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    bool LeavePage() override;
    bool OnWizardNext() override;

  private:
    QRadioButton* m_send[3] = {};
    QRadioButton* m_visible[7] = {};
    QCheckBox* m_senderVisible = nullptr;
};

class CGroupSheet : public CKitSheet {
  public:
    CGroupSheet(const QString& caption, IViewConnection* connection, QWidget* parent = nullptr);

    // Modify mode: the group's values, the name read-only, the lists matched against the
    // server's accounts.
    void SetGroup(const GroupItem& group, const std::vector<UserItem>& accounts);
    // The record of the pages (the domain is the view's).
    GroupItem BuildGroup(const std::string& domain) const;

    // The connection's primary domain, as the pages and dialogs take it when they open.
    QString PrimaryDomain() const;
    IViewConnection* Connection() const { return m_connection; }

    CAddGroupPage1* general;
    CGroupAddressPage* member;
    CAddGroupPage3* permission;
    CGroupAddressPage* sender;
    CGroupAddressPage* manager;

  private:
    IViewConnection* m_connection;
};
