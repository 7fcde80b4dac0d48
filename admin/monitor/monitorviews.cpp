#include "admin/monitor/monitorviews.h"

#include "admin/frame/features.h"
#include "admin/monitor/logview.h"
#include "admin/monitor/monitorindex.h"
#include "admin/monitor/monitorstrings.h"
#include "admin/monitor/queueview.h"
#include "admin/monitor/statisticsview.h"

void RegisterMonitorViews() {
    RegisterMonitorStrings();
    RegisterConnectedView(30, [](IViewConnection& c) { return std::make_unique<CSystemStatusView>(&c); });
    RegisterConnectedView(31, [](IViewConnection& c) { return std::make_unique<CMailQueueView>(&c); });
    RegisterConnectedView(32, [](IViewConnection& c) { return std::make_unique<CVexoQueueView>(&c); });
    RegisterConnectedView(33, [](IViewConnection& c) { return std::make_unique<CTreeListView>(&c); });
    RegisterConnectedView(34, [](IViewConnection& c) { return std::make_unique<CSystemLogView>(&c); });
    for (int feature = 35; feature <= 48; ++feature)
        RegisterConnectedView(feature, [feature](IViewConnection& c) {
            return std::make_unique<CLogView>(&c, LogFileOfFeature(feature));
        });
}
