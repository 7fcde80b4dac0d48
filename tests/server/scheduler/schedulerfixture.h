// A program folder with one domain and its accounts, the scheduler's clock
// held by the test and the local time in UTC.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/configfile.h"
#include "common/processsettings.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/queue/pass/passhooks.h"
#include "server/queue/pass/queueprocess.h"
#include "server/queue/pass/queuesettings.h"
#include "server/queue/store/queuefiles.h"
#include "server/scheduler/scheduler.h"

class SchedulerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        char pattern[] = "/tmp/dorvex-sched-XXXXXX";
        folder = ::mkdtemp(pattern);
        SetProgramFolder(folder);
        SetStoreFolder(folder / "store");
        SetNetStoreFolder(folder / "netstore");
        SetLogFolder(folder / "logs");
        for (const char* name : {"store", "netstore", "logs"})
            std::filesystem::create_directories(folder / name);
        OpenLogFiles();
        CreateQueueFolders(folder / "queue");
        UpdateServerNames([&](ServerNames& names) {
            names.queueFolder = folder / "queue";
            names.online = false;
        });
        Write("system.cfg", "<database>\r\n</database>\r\n");
        Write("domain.cfg",
              "<database>\r\n<domain>\r\n<item>\r\n<domain>example.test</domain>\r\n<type>1</type>\r\n"
              "</item>\r\n<item>\r\n<domain>other.test</domain>\r\n</item>\r\n</domain>\r\n"
              "<domainalias/>\r\n</database>\r\n");
        WriteUsers({});
        InstallPassHooks();
        LoadDeliverySettings();
        SetSchedulerClock([this] { return now; });
    }
    void TearDown() override {
        WaitForQueueIdle(10000);
        SetSchedulerClock({});
        std::filesystem::remove_all(folder);
    }

    // One account item per entry: the inner elements of the item.
    void WriteUsers(const std::vector<std::string>& items) {
        std::string text = "<database>\r\n<user>\r\n";
        for (const std::string& item : items)
            text += "<item>\r\n" + item + "</item>\r\n";
        Write("userauth.cfg", text + "</user>\r\n<useralias/>\r\n</database>\r\n");
    }
    void Write(const std::filesystem::path& name, const std::string& text) {
        std::filesystem::create_directories((folder / name).parent_path());
        ASSERT_TRUE(WriteFileText(folder / name, text, false));
    }
    std::string Read(const std::filesystem::path& name) { return ReadFileText(folder / name); }
    bool Exists(const std::filesystem::path& name) { return std::filesystem::exists(folder / name); }

    // A file whose last write lies days in the past.
    void WriteAged(const std::filesystem::path& name, const std::string& text, int days) {
        Write(name, text);
        std::filesystem::last_write_time(folder / name, std::filesystem::file_time_type::clock::now() -
                                                            std::chrono::hours(24 * days));
    }

    // 2024-03-04 is a Monday.
    static int64_t At(int year, int month, int day, int hour, int minute, int second = 0) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        return static_cast<int64_t>(::timegm(&t));
    }

    // Runs a task in a thread of its own (tasks watch their thread's stop flag).
    static std::shared_ptr<CThread> StartTask(void (*task)(const ScheduleItem&, const CStopToken&),
                                              const ScheduleItem& item) {
        return StartThread([task, item](const CStopToken& stop) { task(item, stop); });
    }
    static void RunTask(void (*task)(const ScheduleItem&, const CStopToken&), const ScheduleItem& item) {
        ASSERT_TRUE(StartTask(task, item)->Join(std::chrono::seconds(60)));
    }

    std::string SystemLogText() { return Read("logs/system.log"); }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    std::filesystem::path folder;
    int64_t now = At(2024, 3, 4, 12, 0);
};
