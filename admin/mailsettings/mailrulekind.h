#pragma once

// The two families of mailbox rules kept in monitor.cfg: monitoring rules (copies of the mail
// of watched mailboxes to managers) and signature approval rules (mail held until a manager
// approves it). One view and one dialog serve both; this says what differs.

#include "admin/kit/kitlistview.h"

struct MailRuleKind {
    int feature;
    int code; // 118.code.sub
    int image;
    int listId, addId, modifyId, deleteId, refreshId;
    const char* idTag;
    const char* nameTag;
    const char* watchedTag;  // the mailboxes the rule is about; the admin range looks at these
    const char* managersTag; // first manager list (outgoing / external domains)
    const char* otherTag;    // second manager list (incoming / local domains)
    int columns[4];          // captions: name, watched, managers, other
    const char* addTitle;
    const char* editTitle;
    int nameEditId;
    const char* nameLabel;
    const char* watchedLabel;
    const char* watchedEditLabel;
    int watchedIds[3]; // list box, "Add ->", "<- Delete"
    const char* managersLabel;
    int managersIds[3];
    const char* otherLabel;
    int otherIds[3];
    int emptyMessage; // OK without watched mailboxes or without any manager
    KitSortState* addSort;
    KitSortState* editSort;
};

extern const MailRuleKind kMonitorRules;
extern const MailRuleKind kSignRules;
