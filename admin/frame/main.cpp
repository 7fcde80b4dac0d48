// Admin: the administration tool of the mail server.
#include <QApplication>

#include <cstring>
#include <filesystem>

#include "admin/client/adminlogin.h"
#include "admin/domains/domainviews.h"
#include "admin/frame/adminapp.h"
#include "admin/mailsettings/mailsettingsviews.h"
#include "admin/monitor/monitorviews.h"
#include "admin/settings/settingsviews.h"
#include "admin/users/usersviews.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    RegisterDomainViews(); // the feature views, before the first connection window
    RegisterUserViews();
    RegisterSettingsViews();
    RegisterMailSettingsViews();
    RegisterMonitorViews();
    bool restart = false;
    for (int i = 1; i < argc; ++i)
        restart = restart || std::strcmp(argv[i], "/restart") == 0;
    CMailAdminApp app;
    if (!app.InitInstance(std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()),
                          restart))
        return 0;
    const int status = QApplication::exec();
    // The logouts of the windows just closed reach the server before the program ends.
    WaitForAdminLogouts(std::chrono::seconds(10));
    return status;
}
