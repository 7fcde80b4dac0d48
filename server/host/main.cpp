#include <cstdio>
#include <cstring>

namespace {
const char* const UsageText =
    "Usage: Dorvex [/alone | /service | /install | /uninstall | /startup | /stop]\n";
}

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fputs(UsageText, stdout);
    return 0;
}
