// TNEF (winmail.dat) messages rebuilt as ordinary MIME messages.
#include <gtest/gtest.h>

#include "common/digests.h"
#include "server/queue/content/mimeparts.h"
#include "server/queue/store/queuetext.h"
#include "server/queue/content/tnef.h"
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
                                   bool correlator = true) {
        QueueMessageSource source;
        source.headerText = "Received: from client\r\nFrom: Ann <ann@far.org>\r\nTo: alice@main.com\r\n"
                            "Subject: files\r\nX-Custom: kept\r\n" +
                            std::string(correlator ? "X-MS-TNEF-Correlator: <1234>\r\n" : "") +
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
                                      envelope, IsLocalAddress, staged));
        EXPECT_TRUE(PublishQueueMessage(staged));
        return staged;
    }
};

TEST_F(TnefTest, AttachmentsBecomePartsAndOtherHeaderFieldsStay) {
    auto m = EnqueueTnef(TnefStream({{"report.doc", "DOC DATA"}, {"../../escape.txt", "text data"}}));
    ASSERT_TRUE(IsTnefMessage(m.headerPath));
    ASSERT_TRUE(ConvertTnefMessage(m.headerPath, m.msgPath));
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
        EXPECT_FALSE(ConvertTnefMessage(c.message.headerPath, c.message.msgPath)) << c.what;
        EXPECT_EQ(header, Read(c.message.headerPath)) << c.what;
        EXPECT_EQ(body, Read(c.message.msgPath)) << c.what;
    }
    EXPECT_FALSE(IsTnefMessage(EnqueueTnef(good, "winmail.dat", false).headerPath));
    // Named otherwise: attached as it is, not unpacked.
    auto other = EnqueueTnef(good, "WINMAIL.DAT");
    ASSERT_TRUE(ConvertTnefMessage(other.headerPath, other.msgPath));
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
    EXPECT_EQ(0, Process(m));
    auto inbox = Messages("alice");
    ASSERT_EQ(1u, inbox.size());
    std::string stored = Read(inbox[0]);
    EXPECT_NE(std::string::npos, stored.find("filename=\"plan.txt\""));
    EXPECT_NE(std::string::npos, stored.find(EncodeBase64("the plan")));
    EXPECT_EQ(std::string::npos, stored.find("ms-tnef"));
}
