#include "server/scheduler/dialupguard.h"

#include <mutex>

#include "server/foundation/logging.h"
#include "server/foundation/settingssnapshot.h"
#include "server/scheduler/scheduler.h"

namespace {

// Until the host installs its layer the link cannot be dialled.
class CNoDialUp : public IDialUpLayer {
  public:
    bool Dial(const DialUpSettings&, RasConnection&) override {
        WriteLog(SystemLog, "Ras dial-up is not available");
        return false;
    }
    bool IsConnected(RasConnection) override { return false; }
    void HangUp(RasConnection& connection) override { connection = 0; }
};

std::mutex& LayerLock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<IDialUpLayer>& Layer() {
    static std::shared_ptr<IDialUpLayer> layer = std::make_shared<CNoDialUp>();
    return layer;
}
std::shared_ptr<IDialUpLayer> GetLayer() {
    std::lock_guard lock(LayerLock());
    return Layer();
}

// Dialling and hanging up are one at a time, so that two tasks never dial twice.
std::mutex& LinkLock() {
    static std::mutex lock;
    return lock;
}

bool IsLinkUp(IDialUpLayer& layer) {
    return layer.IsConnected(CopySchedulerState().dialUpConnection);
}

bool DialShared(IDialUpLayer& layer, const DialUpSettings& settings) {
    std::lock_guard link(LinkLock());
    if (IsLinkUp(layer))
        return true;
    RasConnection connection = 0;
    bool dialled = layer.Dial(settings, connection);
    ChangeSchedulerState([&](SchedulerState& s) { s.dialUpConnection = dialled ? connection : 0; });
    return dialled;
}

void HangUpShared(IDialUpLayer& layer) {
    std::lock_guard link(LinkLock());
    RasConnection connection = CopySchedulerState().dialUpConnection;
    layer.HangUp(connection);
    ChangeSchedulerState([&](SchedulerState& s) { s.dialUpConnection = connection; });
}

void SetOnline(DialUpUser user, bool online) {
    ChangeSchedulerState([&](SchedulerState& s) {
        if (user == DialUpUser::SendMail)
            s.sendMailOnline = online;
        else if (user == DialUpUser::SystemEtrn)
            s.etrnOnline = online;
    });
}

} // namespace

void SetDialUpLayer(std::shared_ptr<IDialUpLayer> layer) {
    std::lock_guard lock(LayerLock());
    Layer() = layer ? std::move(layer) : std::make_shared<CNoDialUp>();
}

CDialUpGuard::CDialUpGuard(DialUpUser user, const ScheduleItem& item) : m_user(user), m_item(item) {
    SchedulerState state = CopySchedulerState();
    // The collection tasks count themselves before they come here.
    m_othersActive = (user != DialUpUser::SendMail && state.sendMailOnline) ||
                     (user != DialUpUser::SystemEtrn && state.etrnOnline) ||
                     state.systemPop3Running > (user == DialUpUser::SystemPop3 ? 1 : 0) ||
                     state.userPop3Running > (user == DialUpUser::UserPop3 ? 1 : 0);
    m_settings = GetSystemSettings().dialUp;
    auto layer = GetLayer();
    if (m_settings.onlinemode != 0)
        m_connected = true;
    else if (user != DialUpUser::SystemEtrn && m_settings.useras != 1)
        m_connected = true;
    else if (m_settings.useras == 1 && item.useras == 1)
        m_connected = IsLinkUp(*layer) || DialShared(*layer, m_settings);
    SetOnline(user, m_connected);
}

CDialUpGuard::~CDialUpGuard() {
    SetOnline(m_user, false);
    if (m_connected && m_settings.onlinemode == 0 && m_settings.useras == 1 && m_item.useras == 1 &&
        m_item.closeras == 1 && !m_othersActive)
        HangUpShared(*GetLayer());
}

void HangUpDialUpConnection() {
    auto layer = GetLayer();
    if (IsLinkUp(*layer))
        HangUpShared(*layer);
}
