#pragma once

// The domain alias view, feature 24, and its "Domain Alias" dialog.

#include <QComboBox>
#include <QLineEdit>

#include <string>
#include <vector>

#include "admin/kit/kitdialog.h"
#include "admin/kit/kitlistview.h"

class CDomainAliasDlg : public CKitDialog {
  public:
    CDomainAliasDlg(IViewConnection* connection, std::vector<std::string> domains, QWidget* parent = nullptr);
    QString alias;      // the alias name
    QString realDomain; // the chosen domain, without "*"

    void OnInitDialog() override;
    bool OnOK() override;

  private:
    IViewConnection* m_connection;
    std::vector<std::string> m_domains;
    QLineEdit* m_alias = nullptr;
    QComboBox* m_real = nullptr;
};

class CDomAliasView : public CKitListView {
  public:
    explicit CDomAliasView(IViewConnection* connection, QWidget* parent = nullptr);
    void OnAdd() override;
    void OnDelete() override;

  protected:
    void Load() override;
    bool CanAdd() const override { return !IsDomainAdmin(); }
    bool CanDelete() const override { return !IsDomainAdmin(); }
};
