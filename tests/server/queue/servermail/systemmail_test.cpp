#include "server/queue/servermail/systemmail.h"

#include <gtest/gtest.h>

#include "common/accounts/domainconfig.h"
#include "common/branding.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "server/foundation/queuestatistics.h"
#include "server/foundation/serverstate.h"
#include "server/queue/content/mimereader.h"
#include "server/queue/pass/queueprocess.h"
#include "server/queue/store/deliverysnapshot.h"
#include "tests/common/tempfolder.h"

namespace {

struct Queued {
    std::string sender, recipient, header, body;
};

// Undoes the wire form: the end mark and the doubled dots.
std::string Unstuff(std::string body) {
    EXPECT_GE(body.size(), 3u);
    EXPECT_EQ(body.substr(body.size() - 3), ".\r\n");
    body.erase(body.size() - 3);
    std::string out;
    bool lineStart = true;
    for (size_t i = 0; i < body.size(); ++i) {
        if (lineStart && body[i] == '.' && i + 1 < body.size() && body[i + 1] == '.')
            ++i;
        out += body[i];
        lineStart = body[i] == '\n';
    }
    return out;
}

class SystemMail : public testing::Test {
  protected:
    void SetUp() override {
        SetProgramFolder(folder.Path());
        // The queue of this program folder, not one an earlier test left set.
        UpdateServerNames([](ServerNames& names) { names.queueFolder.clear(); });
        SetPrimaryDomain("");
        WriteSystemConfig("bounce@local.example", "");
        folder.Write("domain.cfg", "<database>\r\n<domain/>\r\n<domainalias/>\r\n</database>\r\n");
        ResetQueueStatistics();
        SetSystemMailQueueWriter(
            [this](const std::string& s, const std::string& r, const std::string& h, const std::string& b) {
                queued.push_back({s, r, h, b});
                return true;
            });
    }
    void TearDown() override { SetSystemMailQueueWriter(nullptr); }

    void WriteSystemConfig(const std::string& bounce, const std::string& templates) {
        folder.Write("system.cfg", "<database>\r\n<smtpoption>\r\n<option>\r\n<bouncemailaddress>" + bounce +
                                       "</bouncemailaddress>\r\n</option>\r\n</smtpoption>\r\n<advanced>\r\n"
                                       "<mailtemplate>\r\n" +
                                       templates + "</mailtemplate>\r\n</advanced>\r\n</database>\r\n");
        // A fresh time stamp so that the shared copy is read again.
        std::filesystem::last_write_time(folder.Path() / "system.cfg",
                                         std::filesystem::file_time_type::clock::now() +
                                             std::chrono::seconds(++m_tick));
    }
    void AddDomain(const std::string& name, const std::string& admin) {
        CDomainConfig domains;
        DomainRecord record;
        record.domain = name;
        record.adminmailbox = admin;
        ASSERT_TRUE(domains.AddDomain(record));
    }

    TempFolder folder;
    std::vector<Queued> queued;
    int m_tick = 0;
};

} // namespace

TEST_F(SystemMail, BounceAddressing) {
    AddDomain("local.example", "admin@local.example"); // first domain: the primary one
    SetPrimaryDomain("local.example");
    AddDomain("other.example", "");
    struct Case {
        const char* sender;
        const char* recipient; // "" when the notice is dropped
        const char* from;
    } cases[] = {
        {"#@[]", "", ""},
        {"BOUNCE@local.example", "BOUNCE@local.example", "postmaster"},
        {"ann", "ann@local.example", "admin@local.example"},
        {"bob@local.example", "bob@local.example", "admin@local.example"},
        {"carl@other.example", "carl@other.example", "bounce@local.example"},
        {"dan@unknown.example", "dan@unknown.example", "bounce@local.example"},
        {"", "bounce@local.example", "postmaster"},
    };
    for (const auto& c : cases) {
        queued.clear();
        EXPECT_TRUE(
            SendBounceMail(c.sender, "<x@y>, failed", "/no/such/file", "", DeliveryContext::Immediate()));
        if (!*c.recipient) {
            EXPECT_TRUE(queued.empty()) << c.sender;
            continue;
        }
        ASSERT_EQ(queued.size(), 1u) << c.sender;
        EXPECT_EQ(queued[0].sender, NullSender) << c.sender; // never bounced in turn
        EXPECT_EQ(queued[0].recipient, c.recipient);
        EXPECT_EQ(queued[0].header.substr(0, queued[0].header.find("\r\n")), std::string("From: ") + c.from);
    }
    EXPECT_EQ(GetQueueStatistics().bouncemailtotal, std::size(cases));
}

TEST_F(SystemMail, NoBounceAddressAndNoAdminMeansPostmaster) {
    WriteSystemConfig("", "");
    ASSERT_TRUE(SendBounceMail("ann@far.example", "", "", "", DeliveryContext::Immediate()));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].sender, NullSender);
    EXPECT_EQ(queued[0].header.substr(0, 18), "From: postmaster\r\n");
}

TEST_F(SystemMail, BounceTextQuotesTheHeaderInWireForm) {
    folder.Write("hdr", "Received: from x\r\nSubject: hi\r\n.hidden: dot\r\n\r\n");
    ASSERT_TRUE(SendBounceMail("ann@far.example", "", (folder.Path() / "hdr").string(), "",
                               DeliveryContext::Immediate()));
    ASSERT_EQ(queued.size(), 1u);
    const Queued& q = queued[0];
    EXPECT_NE(q.header.find("\r\nSubject: =?utf-8?B?" + EncodeBase64("failure notice") + "?=\r\n"),
              std::string::npos);
    EXPECT_NE(q.header.find("\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"), std::string::npos);
    EXPECT_NE(q.body.find("\r\n..hidden: dot\r\n"), std::string::npos); // dot-stuffed
    EXPECT_EQ(
        Unstuff(q.body),
        "Hi. This is the smtp delivery program.\r\nI'm afraid I wasn't able to deliver your message to the "
        "following addresses.\r\nThis is a permanent error; I've given up. Sorry it didn't work "
        "out.\r\n\r\n\r\n"
        "not get detail error information\r\n\r\n--- Below this line is a copy of the message.\r\n\r\n"
        "Received: from x\r\nSubject: hi\r\n.hidden: dot\r\n\r\n");
}

TEST_F(SystemMail, NonAsciiTemplatesAreDeclaredAndEncoded) {
    std::string subject = "Zustellung gescheitert \xC3\xBC";
    std::string content = "Gr\xC3\xBC\xC3\x9F"
                          "e.\r\n.Punkt am Anfang\r\n";
    WriteSystemConfig("bounce@local.example", "<bouncesubject>" + subject +
                                                  "</bouncesubject>\r\n<bouncecontent>" + content +
                                                  "</bouncecontent>\r\n");
    ASSERT_TRUE(SendBounceMail("ann@far.example", "<a@b>, 550 no", "", "", DeliveryContext::Immediate()));
    ASSERT_EQ(queued.size(), 1u);
    CMimeReader reader;
    ASSERT_TRUE(reader.Parse(queued[0].header + Unstuff(queued[0].body)));
    EXPECT_EQ(reader.GetHeader("MIME-Version"), "1.0");
    EXPECT_NE(queued[0].header.find("\r\nContent-Transfer-Encoding: quoted-printable\r\n"),
              std::string::npos);
    EXPECT_EQ(reader.GetSubject(), subject);
    ASSERT_EQ(reader.GetParts().size(), 1u);
    EXPECT_EQ(reader.GetParts()[0].charset, "utf-8");
    EXPECT_EQ(reader.GetParts()[0].content.substr(0, content.size() + 2), content + "\r\n");
    for (unsigned char c : queued[0].body)
        ASSERT_LT(c, 0x80);
}

TEST_F(SystemMail, WarningTemplatesByKind) {
    WriteSystemConfig(
        "bounce@local.example",
        "<filterwarningsubject>F</filterwarningsubject>\r\n<viruswarningsubject>V</viruswarningsubject>"
        "\r\n");
    folder.Write("copy", "Subject: infected\r\n\r\n");
    for (auto [kind, subject] : {std::pair{"Filter", "F"}, std::pair{"virus", "V"}, std::pair{"", "V"}}) {
        queued.clear();
        ASSERT_TRUE(SendWarningMail("ann@far.example", "a note", "", (folder.Path() / "copy").string(), kind,
                                    DeliveryContext::Immediate()));
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].sender, NullSender);
        EXPECT_NE(queued[0].header.find("Subject: =?utf-8?B?" + EncodeBase64(subject) + "?="),
                  std::string::npos);
        EXPECT_EQ(
            Unstuff(queued[0].body),
            "Hi. This is the smtp delivery program\r\nI wasn't able to deliver the message. \r\n\r\na "
            "note\r\n\r\n"
            "not get detail error information\r\n\r\n--- Below this line is a copy of the message.\r\n\r\n"
            "Subject: infected\r\n\r\n");
    }
    queued.clear();
    EXPECT_TRUE(SendWarningMail("#@[]", "", "d", "", "virus", DeliveryContext::Immediate()));
    EXPECT_TRUE(queued.empty());
}

TEST_F(SystemMail, ReportAndWelcomeMails) {
    ASSERT_TRUE(SendReportMail("ann@far.example", "", "line\r\n.dot\r\n", "tasks@local.example",
                               DeliveryContext::Immediate()));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].sender, "tasks@local.example");
    EXPECT_NE(queued[0].header.find("Subject: =?utf-8?B?" +
                                    EncodeBase64(ServerBranding().systemname + " Report Mail") + "?="),
              std::string::npos);
    EXPECT_EQ(queued[0].body, "line\r\n..dot\r\n.\r\n");

    WriteSystemConfig("",
                      "<congratulatecontent>Hello %user%, your address is %mail%.</congratulatecontent>\r\n");
    queued.clear();
    ASSERT_TRUE(SendWelcomeMail("ann@far.example"));
    ASSERT_TRUE(SendWelcomeMail("bob"));
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].body, "Hello ann, your address is ann@far.example.\r\n.\r\n");
    EXPECT_NE(queued[0].header.find("Subject: =?utf-8?B?" + EncodeBase64("Welcome") + "?="),
              std::string::npos);
    EXPECT_EQ(queued[0].sender, NullSender); // no from, no admin, no bounce address
    EXPECT_EQ(queued[1].body, "Hello bob, your address is bob.\r\n.\r\n");
    EXPECT_EQ(GetQueueStatistics().bouncemailtotal, 0u);
}

TEST_F(SystemMail, WithoutAWriterTheQueueStoresTheNotice) {
    SetSystemMailQueueWriter(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(GetQueueFolder(), ec);
    // A missing queue folder is made, and the notice is stored there.
    EXPECT_TRUE(SendReportMail("ann@far.example", "s", "b", {}, DeliveryContext::Immediate()));
    WaitForQueueIdle(10000);
    EXPECT_TRUE(std::filesystem::is_directory(GetQueueFolder() / "status"));
}
