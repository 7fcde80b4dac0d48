#include "server/host/dialup.h"

#include "server/foundation/logging.h"

bool DialRasEntry(const std::string& entry, bool useSavedCredentials, const std::string& user,
                  const std::string& password, int retryCount, RasConnection& connection) {
    if (!RasApiLoaded())
        return false;
    connection = 0;
    if (useSavedCredentials) {
        // The peer's own files hold its credentials.
        if (!RasEntryExists(entry)) {
            WriteLog(SystemLog, "get ras entry params error! Entry: %s", MakeLogText(entry).c_str());
            return false;
        }
    }
    if (retryCount >= 0) {
        int code = useSavedCredentials ? RasDialEntry(entry, "", "", connection)
                                       : RasDialEntry(entry, user, password, connection);
        if (code != 0) {
            connection = 0;
            WriteLog(SystemLog, "%s, error code: %ld", RasErrorText(code).c_str(), static_cast<long>(code));
            return false;
        }
    }
    WriteLog(SystemLog, "Ras dial-up connect to internet success");
    return true;
}

bool IsRasConnected(RasConnection connection) {
    return connection != 0 && RasConnected(connection);
}

bool HangUpRasConnection(RasConnection* connection) {
    if (!RasApiLoaded() || !connection)
        return false;
    const char* line = "Ras already hung up";
    if (IsRasConnected(*connection))
        line = RasHangUp(*connection) == 0 ? "Ras hang up success" : "Ras hang up failure";
    WriteLog(SystemLog, "%s", line);
    *connection = 0;
    return true;
}

std::string ListRasEntries() {
    std::string list;
    for (const std::string& name : RasEntryNames())
        list += (list.empty() ? "" : ";") + name;
    return list;
}

namespace {
class CCommandDialUp : public IDialUpLayer {
  public:
    bool Dial(const DialUpSettings& s, RasConnection& connection) override {
        return DialRasEntry(s.rasline, s.useentryparams != 0, s.rasuser, s.raspassword, s.rasretrytimes,
                            connection);
    }
    bool IsConnected(RasConnection connection) override { return IsRasConnected(connection); }
    void HangUp(RasConnection& connection) override { HangUpRasConnection(&connection); }
};
} // namespace

std::shared_ptr<IDialUpLayer> MakeCommandDialUp() {
    return std::make_shared<CCommandDialUp>();
}
