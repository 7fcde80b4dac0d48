#pragma once

// The add and edit dialogs of a monitoring or signature approval rule: a name and three
// mailbox lists, filled by typing or from the server's accounts.

#include <QLineEdit>
#include <QListWidget>

#include <string>

#include "admin/frame/features.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitlistview.h"
#include "admin/mailsettings/mailrulekind.h"

class CAdminRequest;
class CXmlDoc;

class CMailRuleDlg : public CKitDialog {
  public:
    enum { Watched, Managers, Other };
    CMailRuleDlg(const MailRuleKind& kind, IViewConnection* connection, bool edit, QWidget* parent = nullptr);
    // Edit dialog: the rule from the "protocol" element of the get reply, before it opens.
    void LoadFromReply(CXmlDoc& reply);

    void OnInitDialog() override;
    bool OnOK() override;
    // Adds the typed mailbox, or else the selected accounts, to a list.
    void OnAddEntry(int list);
    void RemoveSelectedEntries(int list);
    void BuildRequestBody(CAdminRequest& request) const;
    QStringList Entries(int list) const;

  private:
    void FillUserList();
    void AddEntry(QListWidget* box, const QString& entry);
    QString JoinList(int list) const;

    const MailRuleKind& m_kind;
    IViewConnection* m_connection;
    bool m_edit;
    QString m_mainDomain;
    int m_userType = 0;
    QStringList m_adminRange;
    std::string m_id;
    QString m_name;
    QString m_loaded[3];
    QString m_lists[3]; // built by OK
    QLineEdit *m_nameEdit = nullptr, *m_typed = nullptr;
    QListWidget* m_boxes[3] = {};
    CKitReportList* m_users = nullptr;
};
