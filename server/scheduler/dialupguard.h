// The dial-up link the mail-moving tasks share: dialled by the first task
// that needs it, hung up by the last when its item asks for that.
#pragma once

#include <memory>

#include "common/systemconfig.h"
#include "platform/rasdial.h"
#include "server/scheduler/schedulerconfig.h"

// The link itself: the host installs the configured dial and hang-up
// commands at its start, tests a recording fake.
class IDialUpLayer {
  public:
    virtual ~IDialUpLayer() = default;
    virtual bool Dial(const DialUpSettings& settings, RasConnection& connection) = 0;
    virtual bool IsConnected(RasConnection connection) = 0;
    // Hangs up and clears the handle.
    virtual void HangUp(RasConnection& connection) = 0;
};
// Null takes the layer away: dialling then fails.
void SetDialUpLayer(std::shared_ptr<IDialUpLayer> layer);

enum class DialUpUser { SendMail, SystemEtrn, SystemPop3, UserPop3 };

// Decides on construction whether the task may reach the internet (dialling
// when it may and must) and records the task as online; on destruction
// clears that and hangs up when the item asks for it and no other dial-up
// user was active when the task began.
class CDialUpGuard {
  public:
    CDialUpGuard(DialUpUser user, const ScheduleItem& item);
    ~CDialUpGuard();
    CDialUpGuard(const CDialUpGuard&) = delete;
    CDialUpGuard& operator=(const CDialUpGuard&) = delete;

    bool Connected() const { return m_connected; }
    const DialUpSettings& Settings() const { return m_settings; }

  private:
    DialUpUser m_user;
    ScheduleItem m_item;
    DialUpSettings m_settings;
    bool m_othersActive = false;
    bool m_connected = false;
};

// Hangs the shared link up when it is connected (at stop-all).
void HangUpDialUpConnection();
