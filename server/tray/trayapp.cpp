#include "server/tray/trayapp.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/tray/traywindow.h"
#include "trayui/stopsignals.h"

namespace {

bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// The platforms to try, ending in one that always loads: a display that
// cannot be reached must not abort the server.
std::string PlatformList() {
    std::string list;
    if (Named("WAYLAND_DISPLAY"))
        list += "wayland;";
    if (Named("DISPLAY"))
        list += "xcb;";
    return list + "offscreen";
}

} // namespace

bool TrayDisplayNamed() {
    return Named("DISPLAY") || Named("WAYLAND_DISPLAY");
}

bool RunTrayMode(const char* programName, int& exitCode) {
    // Blocked before Qt starts any thread.
    CStopSignals stopSignals;
    if (!TrayDisplayNamed())
        return false;

    std::string name = programName, option = "-platform", platforms = PlatformList();
    std::vector<char*> args{name.data()};
    if (!Named("QT_QPA_PLATFORM")) {
        args.push_back(option.data());
        args.push_back(platforms.data());
    }
    args.push_back(nullptr);
    int argc = static_cast<int>(args.size()) - 1;
    QApplication app(argc, args.data());
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    // Closing a dialog must not end the server.
    app.setQuitOnLastWindowClosed(false);

    CTrayWindow window;
    if (!stopSignals.Watch([&] { window.Exit(); }))
        return false;
    window.Start();
    exitCode = app.exec();
    window.Shutdown();
    return true;
}
