// The VEXO line protocol: client programs log in with a mail account and
// hand in short messages, one SEND line each, which go into the SMS queue.
// The protocol has no TLS twin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "server/foundation/sessioncore.h"
#include "server/foundation/userpasslogin.h"

struct VexoClassState : ServiceClassState {
    std::uint32_t wordLimit = 0; // 0: no limit
    std::filesystem::path queueRoot;
};

class CVexoSession : public CSessionClass<CVexoSession, CServiceSession, VexoClassState>,
                     protected CUserPassLogin {
  public:
    CVexoSession() : CSessionClass("Vexo") {}
    CVexoSession(const CVexoSession&) = delete;
    CVexoSession& operator=(const CVexoSession&) = delete;

    void SendGreeting() override;
    void Serve(const CStopToken& stop) override;

    // The longest text SEND takes (0: no limit of its own) and the queue root
    // whose "vexo" folder receives the messages.
    static void SetQueueOptions(std::uint32_t wordLimit, const std::filesystem::path& queueRoot);

    // SEND's count of a text: its bytes, or for a "{UCS2}" text the
    // characters its base64 stands for.
    static long CountWords(const std::string& text);

  private:
    // False ends the connection.
    bool Dispatch(const std::string& line, int& unrecognized);
    void SendReply(const std::string& text) { SendResponse(text); }
    void OnHelo(const std::string& arg);
    void OnUser(const std::string& arg);
    bool OnPass(const std::string& arg);
    bool OnAuth(const std::string& arg);
    void OnSend(const std::string& arg);
    void OnLogout();
    void OnUnrecognized(const std::string& text);
    bool CheckLogin();
    // Whether the logged-in account and its domain may send SMS now.
    bool MaySendSms();

    // The account as stored, found at login.
    std::string m_accountName;
    std::string m_accountDomain;
};

// The process-wide listening object of the service.
inline CVexoSession& VexoListener() {
    return CVexoSession::Listener();
}

// Hands the service the modem's message length and the queue root.
bool ApplyVexoSettings();

// Sets the service's statistics counters back to zero (the nightly reset).
void ResetVexoStatistics();
