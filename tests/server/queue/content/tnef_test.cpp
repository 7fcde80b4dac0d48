// TNEF (winmail.dat) messages rebuilt as ordinary MIME messages.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <map>

#include "common/digests.h"
#include "server/queue/content/mimeparts.h"
#include "server/queue/content/tnef.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/queuetext.h"
#include "tests/server/queue/queuefixture.h"

namespace fs = std::filesystem;

namespace {
std::string Le(uint32_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string Attribute(int level, uint32_t id, const std::string& data) {
    return std::string(1, static_cast<char>(level)) + Le(id, 4) + Le(static_cast<uint32_t>(data.size()), 4) +
           data + Le(0, 2);
}

// A stream of a message attribute (type 8, odd length: padded) and attachments.
std::string TnefStream(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string s = Le(0x223E9F78, 4) + Le(1, 2);
    s += std::string(1, 1) + Le(0x00080005, 4) + Le(3, 4) + "abc" + std::string(1, '\0') + Le(0, 2);
    for (const auto& [title, data] : files) {
        s += Attribute(2, 0x0006800F, data);
        s += Attribute(2, 0x00018010, title + std::string(1, '\0'));
    }
    return s;
}
} // namespace

class TnefTest : public QueueTest {
  protected:
    StagedQueueMessage EnqueueTnef(const std::string& stream, const std::string& name = "winmail.dat",
                                   bool correlator = true, const std::string& moreFields = "") {
        QueueMessageSource source;
        source.headerText = "Received: from client\r\nFrom: Ann <ann@far.org>\r\nTo: alice@main.com\r\n"
                            "Subject: files\r\nX-Custom: kept\r\n" +
                            moreFields + std::string(correlator ? "X-MS-TNEF-Correlator: <1234>\r\n" : "") +
                            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
        source.bodyBuffer = "--b\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n.dot line\r\n"
                            "--b\r\nContent-Type: application/ms-tnef; name=\"" +
                            name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + EncodeBase64(stream) +
                            "\r\n--b--\r\n";
        source.bodyBuffer = StuffWireText(source.bodyBuffer);
        QueueEnvelope envelope;
        envelope.mailFrom = "ann@far.org";
        envelope.recipients = {"alice@main.com"};
        StagedQueueMessage staged;
        EXPECT_TRUE(StageQueueMessage(Queue(), source, source.headerText.size() + source.bodyBuffer.size(),
                                      envelope, IsLocalAddress, staged, DeliveryContext::Immediate()));
        EXPECT_TRUE(PublishQueueMessage(staged));
        return staged;
    }
};

TEST_F(TnefTest, AttachmentsBecomePartsAndOtherHeaderFieldsStay) {
    auto m = EnqueueTnef(TnefStream({{"report.doc", "DOC DATA"}, {"../../escape.txt", "text data"}}));
    ASSERT_TRUE(IsTnefMessage(m.headerPath));
    ASSERT_TRUE(ConvertTnefMessage(DeliveryContext::Immediate(), m.headerPath, m.msgPath));
    std::string header = Read(m.headerPath);
    for (const char* kept : {"Received: from client\r\n", "X-Custom: kept\r\n", "Subject: files\r\n",
                             "From: Ann <ann@far.org>\r\n"})
        EXPECT_NE(std::string::npos, header.find(kept)) << kept;
    EXPECT_EQ(std::string::npos, header.find("boundary=\"b\""));
    EXPECT_TRUE(header.ends_with("\r\n\r\n"));
    EXPECT_EQ(header.find("\r\n\r\n") + 4, header.size());
    std::string body = Read(m.msgPath);
    EXPECT_TRUE(body.ends_with("\r\n.\r\n"));

    MimeTopLevel message;
    ASSERT_TRUE(ReadMimeTopLevel(ReadQueuedMessageText(m.headerPath, m.msgPath), message));
    ASSERT_TRUE(message.multipart);
    ASSERT_EQ(3u, message.parts.size());
    EXPECT_EQ("See the files.\r\n.dot line", message.parts[0].content);
    EXPECT_EQ("DOC DATA", message.parts[1].content);
    EXPECT_EQ("text data", message.parts[2].content);
    std::string all = Read(m.headerPath) + Read(m.msgPath);
    EXPECT_NE(std::string::npos, all.find("filename=\"report.doc\""));
    EXPECT_NE(std::string::npos, all.find("filename=\"escape.txt\""));
    EXPECT_FALSE(fs::exists(Queue() / "escape.txt"));
    EXPECT_TRUE(fs::is_empty(Queue() / "temp"));
}

TEST_F(TnefTest, MessagesThatAreNotConvertedStayAsTheyWere) {
    struct Case {
        const char* what;
        StagedQueueMessage message;
    };
    std::string good = TnefStream({{"a.txt", "A"}});
    std::string cut = good.substr(0, good.size() - 5);
    std::string badSignature = "XXXX" + good.substr(4);
    std::vector<Case> cases = {{"cut short", EnqueueTnef(cut)},
                               {"wrong signature", EnqueueTnef(badSignature)}};
    for (const Case& c : cases) {
        std::string header = Read(c.message.headerPath), body = Read(c.message.msgPath);
        EXPECT_FALSE(
            ConvertTnefMessage(DeliveryContext::Immediate(), c.message.headerPath, c.message.msgPath))
            << c.what;
        EXPECT_EQ(header, Read(c.message.headerPath)) << c.what;
        EXPECT_EQ(body, Read(c.message.msgPath)) << c.what;
    }
    EXPECT_FALSE(IsTnefMessage(EnqueueTnef(good, "winmail.dat", false).headerPath));
    // Named otherwise: attached as it is, not unpacked.
    auto other = EnqueueTnef(good, "WINMAIL.DAT");
    ASSERT_TRUE(ConvertTnefMessage(DeliveryContext::Immediate(), other.headerPath, other.msgPath));
    MimeTopLevel message;
    ASSERT_TRUE(ReadMimeTopLevel(ReadQueuedMessageText(other.headerPath, other.msgPath), message));
    ASSERT_EQ(2u, message.parts.size());
    EXPECT_EQ(good, message.parts[1].content);
    EXPECT_TRUE(fs::is_empty(Queue() / "temp"));
}

TEST_F(TnefTest, QueueConvertsWhenSwitchedOn) {
    Write("system.cfg",
          "<database><smtpoption><option><tnef2mime>1</tnef2mime></option></smtpoption></database>");
    LoadDeliverySettings();
    auto m = EnqueueTnef(TnefStream({{"plan.txt", "the plan"}}));
    EXPECT_EQ(PassResult::Finished, Process(m));
    auto inbox = Messages("alice");
    ASSERT_EQ(1u, inbox.size());
    std::string stored = Read(inbox[0]);
    EXPECT_NE(std::string::npos, stored.find("filename=\"plan.txt\""));
    EXPECT_NE(std::string::npos, stored.find(EncodeBase64("the plan")));
    EXPECT_EQ(std::string::npos, stored.find("ms-tnef"));
}

TEST_F(TnefTest, AFailedWriteLeavesTheMessageWhollyOldOrWhollyNew) {
    // A header far larger than the converted body: with a file size limit
    // between the two, the body can be written and the header cannot.
    std::string filler;
    for (int i = 0; i < 2000; ++i)
        filler += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
    auto m = EnqueueTnef(TnefStream({{"plan.txt", "the plan"}}), "winmail.dat", true, filler);
    const std::string oldHeader = Read(m.headerPath), oldBody = Read(m.msgPath);
    ASSERT_GT(oldHeader.size(), 64u * 1024);

    struct rlimit saved {};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    bool converted = ConvertTnefMessage(DeliveryContext::Immediate(), m.headerPath, m.msgPath);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    const std::string header = Read(m.headerPath), body = Read(m.msgPath);
    if (converted) {
        EXPECT_NE(oldHeader, header);
        EXPECT_NE(oldBody, body);
    } else {
        EXPECT_EQ(oldHeader, header);
        EXPECT_EQ(oldBody, body);
    }
}

TEST_F(TnefTest, AConversionRecordedBeforeACrashIsCompletedAndAnUnrecordedOneLeftOut) {
    for (bool recorded : {false, true}) {
        auto m = EnqueueTnef(TnefStream({{"plan.txt", "the plan"}}));
        const std::string oldHeader = Read(m.headerPath), oldBody = Read(m.msgPath);
        std::map<fs::path, std::string> written;
        {
            CDeliveryCommit commit;
            ASSERT_TRUE(ConvertTnefMessage({&commit}, m.headerPath, m.msgPath));
            // Nothing is replaced before the commit publishes.
            EXPECT_EQ(oldHeader, Read(m.headerPath));
            EXPECT_EQ(oldBody, Read(m.msgPath));
            ASSERT_EQ(2u, commit.Replacements().size());
            if (recorded) {
                CQueueStatusFile file(m.statusPath);
                QueueStatus status;
                std::vector<QueueRecipient> recipients;
                ASSERT_TRUE(file.Load() && file.ReadStatus(status) && file.ReadRecipients(recipients));
                for (const auto& final : commit.Replacements())
                    recipients.front().replacements.push_back(final.string());
                ASSERT_TRUE(file.UpdateRecipients(status, recipients));
            }
            // The crash: the commit never publishes, its written files stay.
            for (const auto& final : commit.Replacements())
                written[TemporaryNameFor(final)] = Read(TemporaryNameFor(final));
        }
        for (const auto& [path, text] : written)
            std::ofstream(path, std::ios::binary) << text;
        PrepareQueueAtStartup(Queue());
        const std::string header = Read(m.headerPath), body = Read(m.msgPath);
        if (recorded) {
            EXPECT_EQ(written[TemporaryNameFor(m.headerPath)], header);
            EXPECT_EQ(written[TemporaryNameFor(m.msgPath)], body);
        } else {
            EXPECT_EQ(oldHeader, header);
            EXPECT_EQ(oldBody, body);
        }
        // Either way the message is delivered whole.
        EXPECT_EQ(PassResult::Finished, Process(m));
        auto inbox = Messages("alice");
        ASSERT_FALSE(inbox.empty());
        const std::string stored = Read(inbox.back());
        EXPECT_NE(std::string::npos, stored.find(recorded ? "filename=\"plan.txt\"" : "boundary=\"b\""));
        for (const auto& file : inbox)
            fs::remove(file);
    }
}
