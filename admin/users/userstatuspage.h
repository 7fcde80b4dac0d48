#pragma once

// "Status" (dialog 280) of the user sheet, modify mode only: the account's times and usage,
// and three buttons that act on the server at once (recount, empty the mailbox, empty the net
// store).

#include <QLineEdit>

#include <map>
#include <string>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitdialog.h"

class CAddUserPage5 : public CKitPage {
  public:
    CAddUserPage5();
    std::string usageReply; // the reply of 104.10.14 sent just before the sheet opened
    std::string address;    // name, or name@domain outside the primary domain
    uint64_t createTime = 0, lastVisit = 0;
    uint64_t usedMail = 0, mailCount = 0, usedNet = 0, fileCount = 0;

    void Load(const UserItem& user);
    void Store(UserItem& user) const;

    void BuildControls() override;
    void ShowValues() override;

    void OnResetQuota();
    void OnEmptyMailbox();
    void OnEmptyNetstore();

  private:
    // Sends 104.11.<subCode> for the account; true on "success", with the reply.
    bool SendUsageCommand(int subCode, std::string& reply) const;
    // Takes the four usage numbers of a reply (the others into the shown counts when all).
    void ReadUsage(const std::string& reply, bool withCounts);
    void ShowUsage();
    std::map<int, QLineEdit*> m_fields;
    std::map<int, QString> m_counts; // signatures, external POP3s, mail filters, contacts
};

// "1023 B", "1.00 KB", "1.00 MB".
QString UserSizeText(uint64_t bytes);
// A time in the system's date order; empty for 0.
QString UserDateText(uint64_t time);
