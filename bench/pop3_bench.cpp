// The POP3 service on a mailbox of 10,000 messages: RETR throughput, and the
// time to log in and STAT (which scans the whole INBOX).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/mailboxbench.h"

namespace {

using namespace mailboxbench;

CBenchServer& TheServer() {
    static CBenchServer server("pop3");
    return server;
}

void BM_LoginAndStat(benchmark::State& state) {
    CBenchServer& server = TheServer();
    for (auto _ : state) {
        CBenchClient client(server.Port());
        // Each command waits for its reply, as mail clients do.
        client.Send("USER reader\r\n");
        client.Line();
        client.Send("PASS secret\r\n");
        std::string login = client.Line();
        client.Send("STAT\r\n");
        std::string stat = client.Line();
        client.Send("QUIT\r\n");
        client.Line();
        if (stat.find(std::to_string(MessageCount)) == std::string::npos)
            state.SkipWithError(("unexpected reply: " + login + stat).c_str());
    }
}
BENCHMARK(BM_LoginAndStat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_RetrAll(benchmark::State& state) {
    CBenchServer& server = TheServer();
    size_t bytes = 0;
    for (auto _ : state) {
        CBenchClient client(server.Port());
        client.Send("USER reader\r\n");
        client.Line();
        client.Send("PASS secret\r\n");
        client.Line();
        // Pipelined in batches so the loop measures the server, not round trips.
        constexpr int Batch = 100;
        for (int first = 1; first <= MessageCount; first += Batch) {
            std::string commands;
            for (int n = first; n < first + Batch && n <= MessageCount; ++n)
                commands += "RETR " + std::to_string(n) + "\r\n";
            client.Send(commands);
            for (int n = first; n < first + Batch && n <= MessageCount; ++n)
                bytes += client.SkipPastTerminator();
        }
        client.Send("QUIT\r\n");
        client.Line();
    }
    state.SetItemsProcessed(state.iterations() * MessageCount);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RetrAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
