// The queue fixture with mailboxes that ask for the services after delivery:
// alice (auto-reply and SMS notice), full (a small quota with a warning
// limit), and the settings files those services read.
#pragma once

#include <chrono>

#include "common/digests.h"
#include "tests/server/queue/queuefixture.h"

class NoticeTest : public QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        std::string users = "<database>\r\n<user>\r\n";
        users += Item("alice",
                      "<autoreplystatus>1</autoreplystatus>\r\n<mailnotifystatus>1</mailnotifystatus>\r\n");
        users += Item("carol", "");
        users += Item("catchall", "");
        users += Item("full", "<mailquota>3000</mailquota>\r\n<warninglimit>50</warninglimit>\r\n");
        users += "<item>\r\n<name>bob</name>\r\n<domain>other.com</domain>\r\n</item>\r\n";
        users += "</user>\r\n<useralias/>\r\n</database>\r\n";
        WriteConfig("userauth.cfg", users);
        WriteSystem("");
    }

    static std::string Item(const std::string& name, const std::string& fields) {
        return "<item>\r\n<name>" + name + "</name>\r\n<domain></domain>\r\n" + fields + "</item>\r\n";
    }
    // A store file that its shared copy reads again: its time moves on,
    // past any copy read before.
    void WriteConfig(const std::string& name, const std::string& text) {
        Write(name, text);
        using Clock = std::filesystem::file_time_type::clock;
        static auto stamp = Clock::now();
        stamp = std::max(stamp, Clock::now()) + std::chrono::seconds(2);
        std::filesystem::last_write_time(m_folder / name, stamp);
    }
    // system.cfg with these sections, taken into the delivery settings.
    void WriteSystem(const std::string& sections) {
        WriteConfig("system.cfg", "<database>\r\n" + sections + "</database>\r\n");
        LoadDeliverySettings();
    }
    std::filesystem::path Home(const std::string& mailbox) const { return m_folder / "store" / mailbox; }
    void WriteUserInfo(const std::string& mailbox, const std::string& sections) {
        std::filesystem::create_directories(Home(mailbox));
        Write("store/" + mailbox + "/userinfo.dat", "<database>\r\n" + sections + "</database>\r\n");
    }
    static std::string Base64Value(const std::string& text) { return "{BASE64}" + EncodeBase64(text); }
    // A header copy as local delivery hands it over.
    std::filesystem::path HeaderCopy(const std::string& fields) {
        Write("copy.hdr", "Delivered-To: alice@main.com\r\nReceived: from test\r\n" + fields + "\r\n");
        return m_folder / "copy.hdr";
    }
};
