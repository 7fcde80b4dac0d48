// The attachment filter's name patterns.
#include <gtest/gtest.h>

#include "server/queue/content/attachmentfilter.h"
#include "tests/server/queue/queuefixture.h"

using AttachmentFilterTest = QueueTest;

TEST_F(AttachmentFilterTest, NamesAreComparedAsADesktopSavesThem) {
    AttachmentFilter exe;
    exe.enable = 1;
    exe.pattern = "*.exe";
    struct Case {
        const char* name;
        bool stopped;
    } cases[] = {
        {"invoice.exe", true},   {"Invoice.EXE", true},     {"invoice.exe.", true},
        {"invoice.exe ", true},  {"invoice.exe . .", true}, {"invoice.exe.txt", false},
        {"invoice.exex", false}, {"invoice.ex e", false},   {"invoice.pdf.", false},
    };
    for (const Case& c : cases) {
        auto m = EnqueueMessage(
            "Subject: a\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n",
            std::string("--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\n"
                        "Content-Type: application/octet-stream; name=\"") +
                c.name + "\"\r\n\r\nMZ\r\n--b--\r\n");
        std::string reason;
        EXPECT_EQ(c.stopped, CheckAttachments(m.headerPath, m.msgPath, {exe}, 0, reason))
            << '"' << c.name << '"';
        if (c.stopped)
            EXPECT_EQ(std::string("the message's attachment file (Filename: ") + c.name +
                          ") matches the pattern string (Pattern: *.exe)",
                      reason);
    }
}
