// The short message that tells a mailbox's owner about new mail: through the
// system's SMS path (the modem queue or a web gateway) or the owner's own web
// gateway, within the owner's hours and the daily limits.
#pragma once

#include <filesystem>
#include <string>

// 0 when the notice was sent or none was due, 1 when it was not sent (reason
// set), -1 when the mailbox's SMS settings cannot be read.
int SendSmsNotice(const std::string& sender, const std::string& recipient,
                  const std::filesystem::path& headerCopy, const std::filesystem::path& home,
                  std::string& reason);

// Whether hour:minute lies in the window from start to end ("hh:mm" texts,
// both ends inside; a window may span midnight). Equal ends or an empty end
// mean no window.
bool IsInsideSmsWindow(const std::string& start, const std::string& end, int hour, int minute);

// The name to show for a From field: the display name (decoded), or the
// address in angle brackets; the envelope sender when nothing is left.
std::string SmsSenderName(std::string from, const std::string& envelopeSender);
