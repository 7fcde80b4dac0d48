// Commands by mail: a user with remote control sends a mail to their own
// mailbox whose Subject holds "name=value" pairs joined by "&", and the
// server changes the mailbox's settings instead of storing the message.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/queue/store/deliverycommit.h"

// The field names a command Subject may hold, in the order they are known.
extern const std::vector<std::string> MailCommandFields;

// Every name with an empty value, then the values found in the text. Names
// match without case and may carry extra trailing letters; a repeated name
// appends to its value; values end at the next "&".
void ParseCommandFields(std::string_view text, const std::vector<std::string>& names,
                        std::map<std::string, std::string>& values);

// 0: no command (deliver the message); 1: carried out; -1: failed. The reply
// is set for 1 and -1 and never holds a password. refusedPassword tells a
// failure of the password check (or one refused unchecked after too many).
int ProcessMailCommand(const std::string& address, const std::filesystem::path& header,
                       const std::filesystem::path& msg, std::string& reply, bool* refusedPassword = nullptr);

bool EditSignature(const std::string& address, const std::string& name, const std::string& content,
                   int action, std::string& reply);

struct MailCommandPop3Account {
    std::string username; // at most 64 characters
    std::string password; // at most 64 characters
    std::string host;     // at most 64 characters
    int port = 110;
    int enable = 1;
    int savecopy = 0;
};

// Local delivery's side, for an account with remote control: true when the
// message was a command, which is then answered to the mailbox itself (never
// to the sender) and not stored. A wrong password is answered only to a local
// sender, and not at all once the account's failures are throttled.
bool AnswerMailCommand(const DeliveryContext& context, const std::string& sender, const std::string& mailbox,
                       const std::filesystem::path& header, const std::filesystem::path& msg);
