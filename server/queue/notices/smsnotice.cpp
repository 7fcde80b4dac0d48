#include "server/queue/notices/smsnotice.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "common/accounts/userinfo.h"
#include "common/configfile.h"
#include "common/mailtext.h"
#include "common/strutil.h"
#include "server/foundation/settingssnapshot.h"
#include "server/queue/servermail/addresschecks.h"
#include "server/sms/smsgateway.h"
#include "server/sms/vexoqueue.h"

namespace fs = std::filesystem;

namespace {

const char* const NotDue = "NULL";
constexpr std::time_t Day = 86400;

void ParseClock(const std::string& text, int& hour, int& minute) {
    hour = std::atoi(text.c_str());
    auto colon = text.find(':');
    minute = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
}

// A daily limit reached: maximum notices within a day of the last reset.
bool OverDailyLimit(int maximum, int count, long long lastTime, std::time_t now) {
    return maximum != 0 && count + 1 > maximum && now - lastTime < Day;
}

bool MatchesList(const std::string& address, const std::string& list) {
    return MatchAddressList(address, SplitString(list, ";", true));
}

std::string TrimRightBlanks(std::string text) {
    TrimString(text, TrimRight, " ");
    return text;
}

} // namespace

bool IsInsideSmsWindow(const std::string& start, const std::string& end, int hour, int minute) {
    if (start.empty() || end.empty())
        return true;
    int startHour = 0, startMinute = 0, endHour = 0, endMinute = 0;
    ParseClock(start, startHour, startMinute);
    ParseClock(end, endHour, endMinute);
    if (startHour == endHour && startMinute == endMinute)
        return true;
    const bool atEdge =
        (hour == startHour && minute < startMinute) || (hour == endHour && minute > endMinute);
    if (startHour > endHour) // across midnight
        return !(atEdge || (hour > endHour && hour < startHour));
    return !(atEdge || hour < startHour || hour > endHour);
}

std::string SmsSenderName(std::string from, const std::string& envelopeSender) {
    StripChars(from, "\t\r\n");
    std::string name;
    const auto firstQuote = from.find('"');
    const auto secondQuote = firstQuote == std::string::npos ? firstQuote : from.find('"', firstQuote + 1);
    if (firstQuote == std::string::npos) {
        name = DecodeEncodedWords(TrimRightBlanks(from.substr(0, from.find('<'))));
    } else if (secondQuote != std::string::npos) {
        name = DecodeEncodedWords(TrimRightBlanks(from.substr(firstQuote + 1, secondQuote - firstQuote - 1)));
    } else {
        const auto open = from.find('<');
        const auto close = open == std::string::npos ? open : from.find('>', open);
        name = close == std::string::npos ? from : from.substr(open + 1, close - open - 1);
    }
    return name.empty() ? envelopeSender : name;
}

int SendSmsNotice(const std::string& sender, const std::string& recipient, const fs::path& headerCopy,
                  const fs::path& home, std::string& reason) {
    reason.clear();
    CUserInfoFile info(home);
    UserSmsSettings user;
    if (!info.GetSmsSettings(user)) {
        reason = "get user's sms config error";
        return -1;
    }
    if (!user.allowlist.empty() && !MatchesList(sender, user.allowlist)) {
        reason = "the mail from don't in list of allow notify";
        return 1;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) &&
        !IsInsideSmsWindow(user.starttime, user.endtime, local.tm_hour, local.tm_min)) {
        reason = "the current time isn't between starting time and ending time";
        return 1;
    }

    std::map<std::string, std::string> values;
    std::map<std::string, bool> found;
    ExtractHeaderFields(ReadFileText(headerCopy), {"from", "subject"}, values, found);
    std::string subject = DecodeHeaderText(values["subject"]);
    StripChars(subject, "\t\r\n");
    const std::string name = SmsSenderName(values["from"], sender);

    const SystemSettingsSnapshot settings = GetSystemSettings();
    const SmsSettings& system = settings.sms;
    std::string text =
        system.msgformat.empty() ? "New mail reached. From: %sender%, Subject: %subject%" : system.msgformat;
    text = ReplaceAll(text, "%sender%", name);
    text = ReplaceAll(text, "%mailfrom%", sender);
    text = ReplaceAll(text, "%subject%", subject);

    bool sent = false;
    if (user.usesystemset == 0) {
        reason = NotDue;
    } else if (system.active != 0) {
        if (!system.allowlist.empty() && !MatchesList(recipient, system.allowlist)) {
            reason = "the count of sent upper the system limit.";
        } else if (!OverDailyLimit(system.maximum, user.count, user.lasttime, now)) {
            if (system.usetype != 0) {
                text = CutSmsText(text, settings.smsModem.length == 0 ? 70 : settings.smsModem.length);
                sent = StoreSmsInQueue(recipient, user.mobile, text);
            } else if (const SmsGatewayEntry* gateway = FindGatewayFor(settings.smsGateways, user.mobile)) {
                text = CutSmsText(text, gateway->length == 0 ? 50 : gateway->length);
                sent = SendSmsByHttpGateway(gateway->isp, gateway->host, gateway->port, user.mobile,
                                            gateway->user, gateway->pass, text);
            }
            if (sent)
                reason = NotDue;
        }
    }
    if (!sent) {
        if (user.useuserset == 0) {
            reason = NotDue;
        } else if (OverDailyLimit(user.maximum, user.count, user.lasttime, now)) {
            reason = "the count of sent upper the user limit.";
        } else {
            text = CutSmsText(text, user.length == 0 ? 50 : user.length);
            sent =
                SendSmsByHttpGateway(user.isp, user.host, user.port, user.mobile, user.user, user.pass, text);
            // A failed send of the mailbox's own gateway is a failure even
            // when the system path was not enabled.
            if (!sent && reason == NotDue)
                reason.clear();
        }
    }
    if (sent) {
        info.IncrementSmsCount();
        reason = "send the notification message success";
        return 0;
    }
    if (reason == NotDue)
        return 0;
    if (reason.empty())
        reason = "send the notification message failure";
    return 1;
}
