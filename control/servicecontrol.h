// The server Sorvic controls: the systemd unit where systemd runs it, else
// the stand-alone Dorvex of the program folder, found by its pid file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>

enum class ServerState { Running, Stopped, Busy, Unknown };

class IServiceControl {
  public:
    virtual ~IServiceControl() = default;
    // Unknown when the state cannot be read (no permission), never Stopped then.
    virtual ServerState Query() = 0;
    // Neither waits for the server; the next query shows how it went.
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // Whether the server starts with the machine (the unit's enablement).
    virtual bool SetAutoStart(bool automatic) = 0;
    // Which server this is, for the user.
    virtual std::string Describe() const = 0;
};

// The systemd unit ZanthQuorvelServer.service.
class CSystemdServiceControl : public IServiceControl {
  public:
    ServerState Query() override;
    bool Start() override;
    bool Stop() override;
    bool SetAutoStart(bool automatic) override;
    std::string Describe() const override;
};

// "./Dorvex /alone" of the process's program folder, started without a tray
// of its own.
class CStandaloneServiceControl : public IServiceControl {
  public:
    CStandaloneServiceControl();
    ServerState Query() override;
    bool Start() override;
    bool Stop() override;
    bool SetAutoStart(bool automatic) override;
    std::string Describe() const override;

  private:
    void ReapChild();

    std::filesystem::path m_folder;
    std::string m_className;
    pid_t m_child = 0;    // a server started here, reaped when it ends
    pid_t m_stopping = 0; // a server asked to stop that still runs
};

// The systemd unit when systemd runs and the unit is installed, else the
// stand-alone server of the folder.
std::unique_ptr<IServiceControl> MakeServiceControl();
