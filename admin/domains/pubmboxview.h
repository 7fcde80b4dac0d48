#pragma once

// The public mailbox view, feature 14: the server's shared mailboxes with their limits, added,
// changed and deleted through module 130.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "admin/kit/kitlistview.h"

// One public mailbox as the tool holds it; texts in UTF-8 as the protocol carries them.
struct PublicMailboxItem {
    int64_t maxcount = 0; // 0 unlimited
    int64_t maxsize = 0;  // bytes, 0 unlimited
    std::string name;     // the stored name: IMAP modified UTF-7
    std::string readlist;
    std::string writelist;
    std::string allowlist;
};

// The largest size the protocol's 32-bit field carries.
inline constexpr int64_t kPublicMailboxMaxSize = 2147483647;

// The display of a stored name (modified UTF-7 decoded) and back.
QString PublicMailboxDisplayName(const std::string& stored);
std::string PublicMailboxStoredName(const QString& display);
// The size column: "Unlimited", "%.2f MB", "%.2f KB" or "%lu B".
QString PublicMailboxSizeText(int64_t size);

class CAdminRequest;
class CPubMailboxSheet;
// The item of an add or modify: every value through the request's escape.
void WritePublicMailboxItem(CAdminRequest& request, const PublicMailboxItem& item);

class CPubMailboxView : public CKitListView {
  public:
    explicit CPubMailboxView(IViewConnection* connection, QWidget* parent = nullptr);
    void OnAdd() override;
    void OnModify() override;
    void OnDelete() override;
    const std::vector<PublicMailboxItem>& Mailboxes() const { return m_mailboxes; }
    // A list entry's domain is in the admin range (a bare name: the primary domain's).
    bool IsInAdminRange(const std::string& list) const;

  protected:
    void Load() override;
    void ClearCaches() override { m_mailboxes.clear(); }

  private:
    bool MaySeeMailbox(const PublicMailboxItem& item) const;
    // Sends a change and reloads on success; a refusal shows its message and reloads only
    // when asked; no reply shows 61451 and reloads nothing.
    void SendChange(const CAdminRequest& request, bool reloadOnRefusal);
    void RunSheet(CPubMailboxSheet& sheet, int code, bool reloadOnRefusal);
    void ShowResultMessage(const std::string& result);
    std::vector<PublicMailboxItem> m_mailboxes;
};

// Registers the view of feature 14 and its texts.
void RegisterPubMailboxView();
