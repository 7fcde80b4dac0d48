#include "server/queue/delivery/hostlimit.h"
#include "server/queue/delivery/smtpclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

TEST(HostLimit, NoMoreParallelConnectionsToOneHostThanConfigured) {
    SetHostConnectionLimit(2);
    auto first = std::make_unique<CHostConnection>("mx.example", 25);
    auto second = std::make_unique<CHostConnection>("mx.example", 25);
    EXPECT_EQ(OpenHostConnections("mx.example", 25), 2u);

    // The same host in another case waits; another port is another host.
    std::atomic<bool> third{false}, otherPort{false};
    std::thread waiting([&] {
        CHostConnection place("MX.Example", 25);
        third = true;
    });
    std::thread other([&] {
        CHostConnection place("mx.example", 26);
        otherPort = true;
    });
    other.join();
    EXPECT_TRUE(otherPort);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(third);
    EXPECT_EQ(OpenHostConnections("mx.example", 25), 2u);
    first.reset();
    waiting.join();
    EXPECT_TRUE(third);
    second.reset();
    EXPECT_EQ(OpenHostConnections("mx.example", 25), 0u);

    // A larger limit lets a waiter in at once.
    SetHostConnectionLimit(1);
    auto only = std::make_unique<CHostConnection>("mx.example", 25);
    std::thread raised([] { CHostConnection place("mx.example", 25); });
    SetHostConnectionLimit(2);
    raised.join();
    only.reset();

    // 0 takes the default; the setting is capped.
    SetHostConnectionLimit(0);
    EXPECT_EQ(HostConnectionLimit(), 20u);
    SetHostConnectionLimit(5000);
    EXPECT_EQ(HostConnectionLimit(), 100u);
    SetHostConnectionLimit(0);
}

TEST(HostLimit, AnInterruptEndsADeliveryHeldByASilentReceiver) {
    // A receiver that takes the connection (the kernel's backlog) and never greets.
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);

    std::atomic<bool> ended{false};
    int sent = 0;
    auto started = std::chrono::steady_clock::now();
    std::thread delivery([&] {
        CHostConnection place("127.0.0.1", ntohs(address.sin_port), "session");
        CSmtpClient& client = place.Client();
        client.timeout = 60;
        client.host = "127.0.0.1";
        client.port = ntohs(address.sin_port);
        client.heloName = "me.example";
        client.sender = "a@here.example";
        client.SetRecipients("b@there.example");
        client.message = "Subject: hi\r\n\r\nbody\r\n";
        sent = client.Send();
        ended = true;
    });
    // Asked again until it ends: the first may come before the connection is made.
    while (!ended && std::chrono::steady_clock::now() - started < 30s) {
        InterruptHostConnections();
        std::this_thread::sleep_for(50ms);
    }
    delivery.join();
    ::close(silent);
    EXPECT_EQ(sent, -1); // a deferral, tried again later
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}
