#pragma once

// How the settings views report the reply to a command of their own (a test, a backup, a
// task change).

#include <QWidget>

#include "admin/kit/kitview.h"

// No reply: the transport's message; no result: 61451; "success": successId (information
// icon) when not 0; any other result: failureId (error icon), or the server's text when 0.
// Returns the reply's kind.
KitReply::Kind ReportCommandReply(QWidget* parent, const KitReply& reply, int successId, int failureId);
