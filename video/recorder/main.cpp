// The recorder program a webmail page launches: the video control in a
// window of its own, with the page's parameters from the command line or
// from a launcher URL.
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "video/recorderwindow.h"

extern char** environ;

namespace {

bool IsHostName(const std::string& host) {
    if (host.empty() || host.size() > 253)
        return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            return false;
    return true;
}

// A desktop file that hands "zanthvideo:" URLs to this program, allowed to
// upload to `origin` only.
int RegisterLauncher(const std::string& origin) {
    if (!IsHostName(origin)) {
        std::fprintf(stderr, "Video: not a host name: %s\n", origin.c_str());
        return 2;
    }
    std::error_code ec;
    std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path folder =
        data && *data ? std::filesystem::path(data) / "applications"
                      : std::filesystem::path(home ? home : ".") / ".local/share/applications";
    std::filesystem::create_directories(folder, ec);
    std::ofstream out(folder / "zanthvideo.desktop", std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=Video message recorder\nNoDisplay=true\n"
        << "Exec=\"" << self.string() << "\" --allow " << origin << " %u\n"
        << "MimeType=x-scheme-handler/zanthvideo;\n";
    if (!out.flush()) {
        std::fprintf(stderr, "Video: cannot write %s\n", (folder / "zanthvideo.desktop").c_str());
        return 1;
    }
    const char* argv[] = {"xdg-mime", "default", "zanthvideo.desktop", "x-scheme-handler/zanthvideo",
                          nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-mime", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
        ::waitpid(pid, nullptr, 0);
    std::printf("Video: %s registered for zanthvideo: links of %s\n", (folder / "zanthvideo.desktop").c_str(),
                origin.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--register-launcher")
        return RegisterLauncher(args[1]);
    RecorderOptions options;
    std::string error;
    if (!ParseRecorderArguments(args, options, error)) {
        std::fprintf(
            stderr,
            "Video: %s\nusage: Video [--allow HOST]... [NAME=VALUE]... [zanthvideo:?NAME=VALUE&...]\n"
            "       Video --register-launcher HOST\n",
            error.c_str());
        return 2;
    }
    QApplication app(argc, argv);
    CRecorderWindow window(options);
    window.show();
    return app.exec();
}
