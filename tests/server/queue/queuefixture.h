// A program folder with domains, accounts and a group, and helpers to queue
// and look at messages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/accounts/mailgroupconfig.h"
#include "common/processsettings.h"
#include "server/foundation/queuestatistics.h"
#include "server/foundation/serverstate.h"
#include "server/queue/delivery/routing.h"
#include "server/queue/pass/passhooks.h"
#include "server/queue/pass/queueprocess.h"
#include "server/queue/pass/queuesettings.h"
#include "server/queue/store/queuefiles.h"
#include "server/queue/store/queuewriter.h"

class QueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_folder = std::filesystem::temp_directory_path() / ("queue_" + std::to_string(::getpid()) + "_" +
                                                             info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        SetProgramFolder(m_folder);
        SetStoreFolder(m_folder / "store");
        std::filesystem::create_directories(m_folder / "store");
        Write("domain.cfg",
              "<database>\r\n<domain>\r\n"
              "<item>\r\n<domain>main.com</domain>\r\n<type>1</type>\r\n<allowforward>1</allowforward>\r\n"
              "<defaultmailbox>catchall</defaultmailbox>\r\n</item>\r\n"
              "<item>\r\n<domain>other.com</domain>\r\n<type>0</type>\r\n</item>\r\n"
              "</domain>\r\n<domainalias>\r\n<item>\r\n<aliasdomain>alias.com</aliasdomain>\r\n"
              "<realdomain>main.com</realdomain>\r\n</item>\r\n</domainalias>\r\n</database>\r\n");
        std::string users = "<database>\r\n<user>\r\n";
        for (const char* spec : {"alice|", "bob|other.com", "catchall|", "carol|"})
            users += User(spec);
        users += "<item>\r\n<name>off</name>\r\n<domain></domain>\r\n<accountstatus>1</accountstatus>\r\n</"
                 "item>\r\n";
        // Forwarding: to a missing address (keeping a copy), and a chain that comes back.
        users += "<item>\r\n<name>fwd</name>\r\n<domain></domain>\r\n<forwardaddr>nobody@other.com</"
                 "forwardaddr>\r\n<savecopy>1</savecopy>\r\n</item>\r\n";
        users += "<item>\r\n<name>ping</name>\r\n<domain></domain>\r\n<forwardaddr>pong@main.com</"
                 "forwardaddr>\r\n</item>\r\n";
        users += "<item>\r\n<name>pong</name>\r\n<domain></domain>\r\n<forwardaddr>ping@main.com</"
                 "forwardaddr>\r\n</item>\r\n";
        users += "</user>\r\n<useralias>\r\n<item>\r\n<aliasname>boss</aliasname>\r\n<domain></domain>\r\n"
                 "<realmailbox>alice</realmailbox>\r\n</item>\r\n</useralias>\r\n</database>\r\n";
        Write("userauth.cfg", users);
        Write("mailgroup.cfg", "<database>\r\n<group/>\r\n</database>\r\n");
        Write("pubmbox.cfg", "<database>\r\n<pubmailbox/>\r\n</database>\r\n");
        MailGroupRecord group;
        group.name = "team";
        group.memberlist = "alice;bob@other.com;team";
        ASSERT_EQ(0, CMailGroupConfig().AddGroup(group));
        // A bounce address an earlier test configured would outlive its system.cfg.
        UpdateServerNames([&](ServerNames& n) {
            n.queueFolder = m_folder / "queue";
            n.bounceMailAddress.clear();
        });
        InstallPassHooks();
        LoadDeliverySettings();
        ASSERT_EQ("main.com", GetPrimaryDomain());
        PrepareQueueAtStartup(Queue());
    }
    void TearDown() override {
        WaitForQueueIdle(10000);
        std::filesystem::remove_all(m_folder);
    }

    static std::string User(const std::string& spec) {
        auto bar = spec.find('|');
        return "<item>\r\n<name>" + spec.substr(0, bar) + "</name>\r\n<domain>" + spec.substr(bar + 1) +
               "</domain>\r\n<password>{plain}c2VjcmV0</password>\r\n</item>\r\n";
    }
    void Write(const std::string& file, const std::string& text) {
        std::ofstream(m_folder / file, std::ios::binary) << text;
    }
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::filesystem::path Queue() const { return m_folder / "queue"; }

    // Queues a message without starting its delivery thread.
    StagedQueueMessage Enqueue(const std::vector<std::string>& recipients,
                               const std::string& body = "Hello\r\n",
                               const std::string& from = "sender@far.org") {
        return EnqueueMessage("Received: from test\r\nSubject: test\r\n", body, recipients, from);
    }
    // The same with header fields of the caller's (without the empty line),
    // submitted by authUser when given.
    StagedQueueMessage EnqueueMessage(const std::string& header, const std::string& body,
                                      const std::vector<std::string>& recipients = {"alice@main.com"},
                                      const std::string& from = "sender@far.org",
                                      const std::string& authUser = "") {
        QueueMessageSource source;
        source.headerText = header + "\r\n";
        source.bodyBuffer = body + ".\r\n";
        QueueEnvelope envelope;
        envelope.mailFrom = from;
        envelope.authenticated = !authUser.empty();
        envelope.authUser = authUser;
        envelope.recipients = recipients;
        StagedQueueMessage staged;
        EXPECT_TRUE(StageQueueMessage(Queue(), source, source.headerText.size() + source.bodyBuffer.size(),
                                      envelope, IsLocalAddress, staged, DeliveryContext::Immediate()));
        EXPECT_TRUE(PublishQueueMessage(staged));
        return staged;
    }
    PassResult Process(const StagedQueueMessage& m, bool immediate = true) {
        return ProcessQueuedMessage(m.statusPath, m.headerPath, m.msgPath, immediate);
    }
    // Message files of a mailbox folder, hidden work files left out.
    std::vector<std::filesystem::path> Messages(const std::string& mailbox,
                                                const std::string& folder = "INBOX") {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_folder / "store" / mailbox / folder, ec))
            if (e.path().filename().string()[0] != '.')
                out.push_back(e.path());
        return out;
    }
    // Files of a queue folder, temporaries left out.
    std::vector<std::filesystem::path> QueueFiles(const std::string& sub) {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Queue() / sub, ec))
            if (!e.path().filename().string().starts_with("."))
                files.push_back(e.path());
        return files;
    }
    size_t CountFiles(const std::string& sub) { return QueueFiles(sub).size(); }
    // Runs queue passes over whatever is in the queue until it is empty.
    void DrainQueue() {
        for (int round = 0; round < 5 && CountFiles("status") > 0; ++round) {
            WaitForQueueIdle(10000);
            for (const auto& e : std::filesystem::directory_iterator(Queue() / "status")) {
                auto name = e.path().filename();
                if (name.string()[0] == '.')
                    continue;
                ProcessQueuedMessage(e.path(), Queue() / "header" / name, Queue() / "msg" / name, true);
            }
        }
    }

    std::filesystem::path m_folder;
};
