#include "server/adminsvc/adminprotocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/adminsvc/adminserver.h"

TEST(AdminProtocol, CommandsSplitIntoModuleCodeAndSubCode) {
    struct Case {
        const char* text;
        bool valid;
        int module, code, subCode;
    } cases[] = {
        {"100", true, 100, 0, 0},       {"12015", true, 120, 15, 0}, {"1041110", true, 104, 11, 10},
        {"1201599", true, 120, 15, 99}, {"10", false, 0, 0, 0},      {"1041", false, 0, 0, 0},
        {"104111", false, 0, 0, 0},     {"10a", false, 0, 0, 0},     {"", false, 0, 0, 0},
        {" 100", false, 0, 0, 0},       {"-10", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        AdminCommand command;
        EXPECT_EQ(c.valid, ParseAdminCommand(c.text, command)) << c.text;
        if (c.valid) {
            EXPECT_EQ(c.module, command.module) << c.text;
            EXPECT_EQ(c.code, command.code) << c.text;
            EXPECT_EQ(c.subCode, command.subCode) << c.text;
        }
    }
}

TEST(AdminProtocol, ReplyFormsKeepTheirLineEnds) {
    EXPECT_EQ("<protocol>\n<result>No!</result>\n</protocol>\n", AdminRefusalText("No!"));
    EXPECT_EQ("<protocol>\r\n<result>success</result>\r\n</protocol>", AdminDefaultSuccessReply());
    CXmlDoc reply;
    WriteAdminResult(reply, "success", "<cryptkey>k</cryptkey>\r\n");
    EXPECT_EQ("<protocol>\r\n<cryptkey>k</cryptkey>\r\n<result>success</result>\r\n</protocol>\r\n",
              reply.GetDoc());
    // Handlers may go on adding elements to the result form.
    reply.FindElem("protocol");
    EXPECT_TRUE(reply.AddChildElem("extra", "1"));
    EXPECT_NE(std::string::npos, reply.GetDoc().find("<extra>1</extra>"));
}

TEST(AdminProtocol, NestingDepthIgnoresCommentsCdataAndQuotedBrackets) {
    EXPECT_EQ(2, MarkupDepth("<protocol><command>100</command><a x='>' /></protocol>", 32));
    EXPECT_EQ(1, MarkupDepth("<protocol><!-- <a><b><c> --><![CDATA[<x><y>]]></protocol>", 32));
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // Stops counting once past the limit.
    EXPECT_EQ(33, MarkupDepth(deep, 32));
}

TEST(AdminServer, AddressFilterByModeAndPrefix) {
    struct Case {
        int mode;
        const char* address;
        bool allowed;
    } cases[] = {
        {1, "10.0.0.7", false},     {1, "192.168.1.5", false}, {1, "192.168.1.50", true},
        {1, "127.0.0.1", true},     {2, "10.0.0.7", true},     {2, "192.168.1.5", true},
        {2, "192.168.1.50", false}, {2, "127.0.0.9", true},    {0, "192.168.1.50", true},
        {2, "10.0.0", false},
    };
    for (const Case& c : cases) {
        CAdminServer::SetAccessRules(50, c.mode, ";10.0.0.;;192.168.1.5;");
        EXPECT_EQ(c.allowed, CAdminServer::IsClientAllowed(c.address)) << c.mode << " " << c.address;
    }
    CAdminServer::SetAccessRules(50, 2, "");
    EXPECT_TRUE(CAdminServer::IsClientAllowed("8.8.8.8"));
}

TEST(AdminServer, ConnectionLimitCountsConnectionsAtWork) {
    CAdminServer::SetAccessRules(2, 0, "");
    ASSERT_TRUE(CAdminServer::EnterConnection());
    ASSERT_TRUE(CAdminServer::EnterConnection());
    EXPECT_TRUE(CAdminServer::IsConnectionLimitReached());
    EXPECT_FALSE(CAdminServer::EnterConnection());
    CAdminServer::LeaveConnection();
    EXPECT_TRUE(CAdminServer::EnterConnection());
    CAdminServer::LeaveConnection();
    CAdminServer::LeaveConnection();
    EXPECT_EQ(0u, CAdminServer::ActiveConnections());
    CAdminServer::SetAccessRules(50, 0, "");
}

TEST(AdminProtocol, RequestEndFoundInTheNewBytesAndAcrossTheirStart) {
    struct Case {
        const char* before; // already searched
        const char* received;
        bool complete;
    } cases[] = {
        {"", "<protocol></protocol>", true},
        {"<protocol><command>100</command></prot", "ocol>", true}, // the tag split over two receives
        {"<protocol>", "</protocol", false},
        {"<protocol></protocol", "x>", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        std::string text = std::string(c.before) + c.received;
        EXPECT_EQ(c.complete, IsAdminRequestComplete(text, std::string_view(c.received).size()))
            << c.before << "|" << c.received;
    }
}

TEST(AdminProtocol, ReadingAHugeRequestTakesTimeInProportionToItsSize) {
    // 16 MB of what looks like the start of the end tag, received 4096 bytes
    // at a time: searching it all again on every receive would take minutes.
    const std::string chunk = [] {
        std::string piece;
        while (piece.size() < 4096)
            piece += "</protoco";
        piece.resize(4096);
        return piece;
    }();
    std::string text;
    text.reserve(16 * 1024 * 1024 + 32);
    auto started = std::chrono::steady_clock::now();
    bool complete = false;
    while (text.size() < 16 * 1024 * 1024 && !complete) {
        text += chunk;
        complete = IsAdminRequestComplete(text, chunk.size());
    }
    EXPECT_FALSE(complete);
    text += "l></protocol>";
    EXPECT_TRUE(IsAdminRequestComplete(text, 13));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(AdminServer, UnreadConnectionsPerAddress) {
    for (std::uint32_t i = 0; i < CAdminServer::MaxUnreadPerAddress; ++i)
        ASSERT_TRUE(CAdminServer::EnterUnread("10.1.1.1")) << i;
    EXPECT_FALSE(CAdminServer::EnterUnread("10.1.1.1"));
    EXPECT_TRUE(CAdminServer::EnterUnread("10.1.1.2")) << "another address has places of its own";
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(CAdminServer::EnterUnread("127.0.0.1")) << "loopback is not limited";
    CAdminServer::LeaveUnread("10.1.1.1");
    EXPECT_TRUE(CAdminServer::EnterUnread("10.1.1.1"));
    for (std::uint32_t i = 0; i < CAdminServer::MaxUnreadPerAddress; ++i)
        CAdminServer::LeaveUnread("10.1.1.1");
    CAdminServer::LeaveUnread("10.1.1.2");
    for (std::uint32_t i = 0; i < CAdminServer::MaxUnreadPerAddress; ++i)
        EXPECT_TRUE(CAdminServer::EnterUnread("10.1.1.1"));
    for (std::uint32_t i = 0; i < CAdminServer::MaxUnreadPerAddress; ++i)
        CAdminServer::LeaveUnread("10.1.1.1");
}
