#pragma once

// The public contact sheet: pages "General" (name and addresses), "Home" and "Business". A
// server account is shown read-only; the sheet sends nothing, the view takes the contact.

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>

#include <vector>

#include "admin/domains/contactitem.h"
#include "admin/kit/kitdialog.h"

class CContactGeneralPage : public CKitPage {
  public:
    CContactGeneralPage();
    bool newEntry = true;
    int type = 1;
    QString name;
    QString addresses; // joined with ";"

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    bool LeavePage() override;
    // Enabled state of "Add": a single new address with one "@" inside.
    bool IsNewAddressValid(const QString& text) const;

  private:
    void UpdateAdd();
    void Move(int step);
    QLineEdit *m_name = nullptr, *m_mail = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton *m_add = nullptr, *m_delete = nullptr, *m_up = nullptr, *m_down = nullptr;
    QWidget* m_note = nullptr;
};

// "Home" and "Business": edits bound to contact fields.
class CContactFieldsPage : public CKitPage {
  public:
    struct Field {
        int id;
        const char* label;
        QString ContactItem::*member;
        bool multiLine;
    };
    CContactFieldsPage(const QString& caption, std::vector<Field> fields);
    int type = 1;
    ContactItem values; // only this page's members are used

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;

  private:
    std::vector<Field> m_fields;
    std::vector<QWidget*> m_edits;
};

class CContactSheet : public CKitSheet {
  public:
    CContactSheet(const QString& caption, QWidget* parent = nullptr);
    void SetContact(const ContactItem& contact, bool newEntry);
    // The entry from every page: type 1, cn and sn the name, uid kept from the given contact.
    void GetContact(ContactItem& contact) const;

    CContactGeneralPage* General() const { return m_general; }

  private:
    CContactGeneralPage* m_general;
    CContactFieldsPage *m_home, *m_business;
};
