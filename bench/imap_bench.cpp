// The IMAP4 service on a folder of 10,000 messages: logins per second, whole
// messages fetched per second, and the time SELECT takes (first sync, which
// gives every file its UID, and later ones).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/mailboxbench.h"

namespace {

using namespace mailboxbench;

CBenchServer& TheServer() {
    static CBenchServer server("imap4");
    return server;
}

// Sends a command and reads its reply up to the tagged line, literals included.
std::string Command(CBenchClient& client, const std::string& tag, const std::string& text) {
    client.Send(tag + " " + text + "\r\n");
    std::string reply;
    for (;;) {
        std::string line = client.Line();
        if (line.empty())
            return reply;
        reply += line;
        size_t open = line.rfind('{');
        if (line.size() > 3 && line.compare(line.size() - 3, 3, "}\r\n") == 0 && open != std::string::npos)
            reply += client.Bytes(std::stoul(line.substr(open + 1)));
        if (line.compare(0, tag.size() + 1, tag + " ") == 0)
            return reply;
    }
}

void Check(benchmark::State& state, const std::string& reply, const std::string& expected) {
    if (reply.find(expected) == std::string::npos)
        state.SkipWithError(("unexpected reply: " + reply.substr(0, 200)).c_str());
}

void BM_FirstSelect(benchmark::State& state) {
    CBenchServer& server = TheServer();
    for (auto _ : state) {
        CBenchClient client(server.Port());
        Check(state, Command(client, "a", "LOGIN reader secret"), "a OK");
        Check(state, Command(client, "b", "SELECT INBOX"), "* " + std::to_string(MessageCount) + " EXISTS");
    }
}
// Once: the first SELECT renames every file with its UID.
BENCHMARK(BM_FirstSelect)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Select(benchmark::State& state) {
    CBenchServer& server = TheServer();
    CBenchClient client(server.Port());
    Check(state, Command(client, "a", "LOGIN reader secret"), "a OK");
    for (auto _ : state)
        Check(state, Command(client, "b", "SELECT INBOX"), "* " + std::to_string(MessageCount) + " EXISTS");
}
BENCHMARK(BM_Select)->Unit(benchmark::kMillisecond);

void BM_Login(benchmark::State& state) {
    CBenchServer& server = TheServer();
    for (auto _ : state) {
        CBenchClient client(server.Port());
        Check(state, Command(client, "a", "LOGIN reader secret"), "a OK LOGIN");
        Command(client, "b", "LOGOUT");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Login)->UseRealTime();

void BM_FetchWholeMessage(benchmark::State& state) {
    CBenchServer& server = TheServer();
    CBenchClient client(server.Port());
    Check(state, Command(client, "a", "LOGIN reader secret"), "a OK");
    Check(state, Command(client, "b", "SELECT INBOX"), "OK");
    int uid = 0;
    for (auto _ : state) {
        uid = uid % MessageCount + 1;
        Check(state, Command(client, "c", "UID FETCH " + std::to_string(uid) + " BODY.PEEK[]"), "c OK FETCH");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FetchWholeMessage)->UseRealTime();

} // namespace
