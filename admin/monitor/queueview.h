#pragma once

// The mail queue view (feature 31) and the SMS queue view (feature 32): the waiting entries
// in queue id order, deleting the selected ones, emptying the queue after a question, and for
// mail, opening a message as an ".eml" file.

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "admin/client/adminrecords.h"
#include "admin/kit/kitlistview.h"

class QLocale;
// The time format of the locale's short date order: month, day or year first.
QString QueueTimeFormat(const QLocale& locale);
// A queue time in the date order of the system's locale ("%m/%d/%Y %H:%M:%S" and its kin);
// 0, a time never set, is empty.
QString FormatQueueTime(uint64_t seconds);
// "1023 B", "1.00 KB", "1.00 MB".
QString FormatQueueSize(uint64_t bytes);
// The status text of a mail queue entry's flag, and of an SMS queue entry's.
QString MailQueueStatus(uint64_t flag);
QString VexoQueueStatus(uint64_t flag);

// What the two views share: the buttons, the question before emptying, the delete loop and
// the listing's outcome.
class CQueueView : public CKitListView {
  public:
    void OnEmpty();

  protected:
    struct Texts {
        int deleteFailed; // a row without a queue id
        int emptyQuestion;
        int emptyFailed;
    };
    CQueueView(IViewConnection* connection, KitSortState& sortState, int listId, int deleteId, int emptyId,
               Texts texts);
    void OnDelete() override;
    // The listing's result: 0 complete (Empty enabled); 1 cut short (the rows, then Empty
    // disabled and the overflow said); others reported, the list left empty.
    void ShowListing(int result, const class CAdminClient& client, const std::function<void()>& fillRows);

    virtual int DeleteEntry(const std::string& id) = 0;
    virtual int ClearQueue() = 0;

  private:
    int m_emptyId;
    Texts m_texts;
};

class CMailQueueView : public CQueueView {
  public:
    explicit CMailQueueView(IViewConnection* connection, QWidget* parent = nullptr);
    // Writes the one selected message to "<queue id>.eml" in the private folder and opens it.
    void OnRead();
    const std::vector<QueueItem>& Items() const { return m_items; }

  protected:
    void Load() override;
    void ClearCaches() override { m_items.clear(); }
    void OnModify() override { OnRead(); }
    int DeleteEntry(const std::string& id) override;
    int ClearQueue() override;

  private:
    std::vector<QueueItem> m_items;
};

class CVexoQueueView : public CQueueView {
  public:
    explicit CVexoQueueView(IViewConnection* connection, QWidget* parent = nullptr);
    const std::vector<VexoQueueItem>& Items() const { return m_items; }

  protected:
    void Load() override;
    void ClearCaches() override { m_items.clear(); }
    int DeleteEntry(const std::string& id) override;
    int ClearQueue() override;

  private:
    std::vector<VexoQueueItem> m_items;
};
