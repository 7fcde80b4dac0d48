// Initializers: the setup wizard. With --batch it runs without a window.
#include <signal.h>

#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "initializers/batchmode.h"
#include "initializers/dialog/setupdialog.h"

namespace {

bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

} // namespace

int main(int argc, char** argv) {
    // A probed service that closes early must not end the wizard.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args)
        if (a == "--batch")
            return RunBatch(args, std::cin, std::cout, std::cerr);
    if (!args.empty()) {
        std::cerr << BatchUsage;
        return 2;
    }
    if (!Named("DISPLAY") && !Named("WAYLAND_DISPLAY") && !Named("QT_QPA_PLATFORM")) {
        std::cerr << "Initializers: no display; run it as \"Initializers --batch\" instead.\n" << BatchUsage;
        return 2;
    }
    QApplication app(argc, argv);
    CInitSetupDlg dialog;
    dialog.show();
    return app.exec();
}
