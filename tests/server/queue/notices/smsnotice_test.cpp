#include "server/queue/notices/smsnotice.h"

#include <ctime>

#include "common/accounts/userinfo.h"
#include "common/xmldoc.h"
#include "server/sms/smsgateway.h"
#include "server/sms/vexoqueue.h"
#include "tests/server/queue/noticefixture.h"
#include "tests/server/sms/gatewayserver.h"

namespace {

class SmsNoticeTest : public NoticeTest {
  protected:
    // alice's SMS settings: these fields inside smssetup.
    void WriteSms(const std::string& fields) {
        WriteUserInfo("alice", "<smssetup>\r\n<mobile>+4915100</mobile>\r\n" + fields + "</smssetup>\r\n");
    }
    int Notice(std::string& reason,
               const std::string& fields = "From: \"Ann\" <ann@far.org>\r\nSubject: hi\r\n") {
        return SendSmsNotice("ann@far.org", "alice@main.com", HeaderCopy(fields), Home("alice"), reason);
    }
    int Count() {
        UserSmsSettings sms;
        CUserInfoFile(Home("alice")).GetSmsSettings(sms);
        return sms.count;
    }
    std::vector<VexoQueueStatus> SmsQueue() {
        std::vector<VexoQueueStatus> out;
        for (const auto& entry : std::filesystem::directory_iterator(Queue() / "vexo")) {
            CVexoQueueFile file(entry.path());
            VexoQueueStatus status;
            if (file.Load() && file.ReadStatus(status, 0))
                out.push_back(status);
        }
        return out;
    }
    // A gateway template "sms/<name>.tpl" that posts the message.
    void WriteTemplate(const std::string& name) {
        std::filesystem::create_directories(m_folder / "sms");
        Write("sms/" + name + ".tpl",
              "POST /send HTTP/1.1\r\nHost: gw.test\r\nContent-Length: #length#\r\n\r\n"
              "to=#sendto#&msg=#msg#");
    }
    static std::string LocalClock(int hoursFromNow) {
        std::time_t t = std::time(nullptr) + hoursFromNow * 3600;
        std::tm local{};
        localtime_r(&t, &local);
        return std::to_string(local.tm_hour) + ":00";
    }
};

TEST_F(SmsNoticeTest, TimeWindows) {
    struct Case {
        const char *start, *end;
        int hour, minute;
        bool inside;
    } cases[] = {
        {"22:00", "06:30", 23, 15, true}, {"22:00", "06:30", 6, 30, true},   {"22:00", "06:30", 22, 0, true},
        {"22:00", "06:30", 6, 31, false}, {"22:00", "06:30", 21, 59, false}, {"22:00", "06:30", 12, 0, false},
        {"08:30", "08:10", 8, 20, false}, {"08:30", "08:10", 9, 0, false},   {"08:30", "08:10", 8, 40, false},
        {"9", "17", 9, 0, true},          {"9", "17", 17, 0, true},          {"9", "17", 17, 1, false},
        {"09:15", "17:45", 9, 14, false}, {"09:15", "17:45", 17, 46, false}, {"07:00", "07:00", 3, 0, true},
        {"", "17:00", 20, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, IsInsideSmsWindow(c.start, c.end, c.hour, c.minute))
            << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute;
}

TEST_F(SmsNoticeTest, SenderNames) {
    struct Case {
        const char *from, *name;
    } cases[] = {
        {"\"Ann Smith\" <ann@far.org>", "Ann Smith"},
        {"Ann Smith   <ann@far.org>", "Ann Smith"},
        {"ann@far.org", "ann@far.org"},
        {"<ann@far.org>", "env@far.org"},
        {"\"\" <ann@far.org>", "env@far.org"},
        {"=?utf-8?B?w4RubmU=?= <ann@far.org>", "\xC3\x84nne"},
        {"\"=?utf-8?Q?Ann_S?=\"\t<ann@far.org>\r\n", "Ann S"},
        {"Ann\" <ann@far.org>", "ann@far.org"},
        {"Ann\" ann@far.org", "Ann\" ann@far.org"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, SmsSenderName(c.from, "env@far.org")) << c.from;
}

TEST_F(SmsNoticeTest, ModemQueueGetsTheShortenedTextAndTheCountGoesUp) {
    WriteSystem("<smssetup>\r\n<active>1</active>\r\n<usetype>1</usetype>\r\n<msgformat>" +
                Base64Value("%sender%|%mailfrom%|%subject%") + "</msgformat>\r\n" +
                "<modem>\r\n<length>30</length>\r\n</modem>\r\n</smssetup>\r\n");
    WriteSms("<usesystemset>1</usesystemset>\r\n<count>2</count>\r\n");
    std::string reason;
    EXPECT_EQ(0, Notice(reason,
                        "From: \"Ann\" <ann@far.org>\r\nSubject: =?utf-8?Q?caf=C3=A9?= and more words\r\n"));
    EXPECT_EQ("send the notification message success", reason);
    auto queued = SmsQueue();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ("alice@main.com", queued[0].sender);
    EXPECT_EQ("+4915100", queued[0].sendto);
    // 27 bytes of "Ann|ann@far.org|café and more words" and "...".
    EXPECT_EQ(EncodeUcs2Content("Ann|ann@far.org|caf\xC3\xA9 and m..."), queued[0].content);
    EXPECT_EQ(3, Count());
}

TEST_F(SmsNoticeTest, OutcomesOfTheSystemAndTheUserPath) {
    std::string deadPort;
    {
        GatewayServer gone("HTTP/1.1 200 OK");
        deadPort = std::to_string(gone.Port());
    } // nothing listens there any more
    WriteTemplate("mine");
    const std::string userGateway =
        "<useuserset>1</useuserset>\r\n<isp>mine</isp>\r\n<host>127.0.0.1</host>\r\n<port>" + deadPort +
        "</port>\r\n";
    const std::string now = std::to_string(std::time(nullptr));
    struct Case {
        std::string system, user;
        int result;
        const char* reason;
    } cases[] = {
        {"", "<allowlist>friend@*;*@near.org</allowlist>\r\n<usesystemset>1</usesystemset>\r\n", 1,
         "the mail from don't in list of allow notify"},
        {"", "<starttime>" + LocalClock(2) + "</starttime>\r\n<endtime>" + LocalClock(3) + "</endtime>\r\n",
         1, "the current time isn't between starting time and ending time"},
        // Neither path enabled, or only a system path that fails: nothing is due.
        {"", "", 0, "NULL"},
        {"<active>1</active>\r\n", "<usesystemset>1</usesystemset>\r\n", 0, "NULL"},
        // A recipient outside the system's list goes on to its own gateway.
        {"<active>1</active>\r\n<allowlist>bob@*</allowlist>\r\n",
         "<usesystemset>1</usesystemset>\r\n" + userGateway, 1, "the count of sent upper the system limit."},
        {"", "<maximum>2</maximum>\r\n<count>2</count>\r\n<lasttime>" + now + "</lasttime>\r\n" + userGateway,
         1, "the count of sent upper the user limit."},
        // Only the user's gateway, and it fails: that is a failure.
        {"", userGateway, 1, "send the notification message failure"},
    };
    for (const Case& c : cases) {
        WriteSystem("<smssetup>\r\n" + c.system + "</smssetup>\r\n");
        WriteSms(c.user);
        std::string reason;
        EXPECT_EQ(c.result, Notice(reason)) << c.reason;
        EXPECT_EQ(c.reason, reason);
    }
    EXPECT_TRUE(SmsQueue().empty());

    std::string reason;
    EXPECT_EQ(-1, SendSmsNotice("ann@far.org", "carol@main.com", HeaderCopy(""), Home("carol"), reason));
    EXPECT_EQ("get user's sms config error", reason);
}

TEST_F(SmsNoticeTest, GatewaysServeTheirPrefixesAndTheSystemLimitFallsToTheUserGateway) {
    WriteTemplate("system");
    WriteTemplate("mine");
    GatewayServer systemGateway("HTTP/1.1 200 OK");
    WriteSystem("<smssetup>\r\n<active>1</active>\r\n<usetype>0</usetype>\r\n<maximum>3</maximum>\r\n"
                "<item>\r\n<isp>none</isp>\r\n<servicefor>+44;+33</servicefor>\r\n</item>\r\n"
                "<item>\r\n<isp>system</isp>\r\n<host>127.0.0.1</host>\r\n<port>" +
                std::to_string(systemGateway.Port()) +
                "</port>\r\n<servicefor>+33;+4915</servicefor>\r\n</item>\r\n" + "</smssetup>\r\n");
    WriteSms("<usesystemset>1</usesystemset>\r\n<count>0</count>\r\n");
    const std::string subject(120, 'x');
    std::string reason;
    EXPECT_EQ(0, Notice(reason, "From: ann@far.org\r\nSubject: " + subject + "\r\n"));
    EXPECT_EQ("send the notification message success", reason);
    const std::string request = systemGateway.Request();
    // A gateway length of 0 means 50: 47 bytes and "...".
    const std::string cut =
        ("New mail reached. From: ann@far.org, Subject: " + subject).substr(0, 47) + "...";
    EXPECT_NE(std::string::npos, request.find("to=%2B4915100&msg=" + UrlEncode(cut))) << request;
    EXPECT_EQ(1, Count());

    // The system's daily limit reached today: the user's gateway sends.
    GatewayServer userGateway("HTTP/1.1 200 OK");
    WriteSms(
        "<usesystemset>1</usesystemset>\r\n<count>3</count>\r\n<lasttime>" +
        std::to_string(std::time(nullptr)) +
        "</lasttime>\r\n<useuserset>1</useuserset>\r\n<isp>mine</isp>\r\n<host>127.0.0.1</host>\r\n<port>" +
        std::to_string(userGateway.Port()) + "</port>\r\n<length>20</length>\r\n");
    EXPECT_EQ(0, Notice(reason));
    EXPECT_NE(std::string::npos, userGateway.Request().find("msg=" + UrlEncode("New mail reached....")));
    EXPECT_EQ(4, Count());
}

} // namespace
