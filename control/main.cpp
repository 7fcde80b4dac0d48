// Sorvic: the server controller in the tray.
#include <unistd.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/digests.h"
#include "common/serverservice/serverclass.h"
#include "control/controlsettings.h"
#include "control/controlwindow.h"
#include "platform/windowclass.h"
#include "trayui/stopsignals.h"

namespace {

// One controller per desktop: the user and the display name it.
std::string DesktopClass() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display)
        display = std::getenv("DISPLAY");
    std::string desktop = std::to_string(::getuid()) + ":" + (display ? display : "");
    return std::string(ControlWindowClass) + "-" + Md5Hex(desktop).substr(0, 16);
}

} // namespace

int main(int argc, char** argv) {
    // Blocked before Qt starts any thread.
    CStopSignals stopSignals;

    LoadControlSettings();
    CWindowClassClaim claim(DesktopClass());
    if (!claim.Claim())
        return 0;

    QApplication app(argc, argv);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "Sorvic: this desktop has no system tray.\n");
        return 1;
    }
    app.setQuitOnLastWindowClosed(false);

    CControlWindow window(MakeServiceControl());
    std::printf("Sorvic controls %s.\n", window.Control().Describe().c_str());
    std::fflush(stdout);

    // The session ending quits the controller; the server goes on running.
    stopSignals.Watch([] { QCoreApplication::quit(); });
    window.Start();
    return app.exec();
}
