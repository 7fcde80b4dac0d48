#pragma once
// The video control as a page's script sees it: its properties and methods
// by name and dispatch id, the values a page's parameters give it, and the
// recording panel it shows in the window its host gives it.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/dispatch/classregistry.h"
#include "common/dispatch/dispatchobject.h"
#include "video/recordingfile.h"
#include "video/videoupload.h"
#include "video/videopanel.h"

class CVideoCtrl : public CDispatchObject {
  public:
    CVideoCtrl();
    ~CVideoCtrl() override;

    const std::vector<DispMethod>& Methods() const override;
    const char* ModuleName() const override { return "Video"; }

    // The window: the panel is made inside `parent` and filled by UpdatePara.
    CVideoPanel* CreatePanel(QWidget* parent);
    CVideoPanel* Panel() const { return m_panel; }

    // The page's parameters ("TimeLimit" = "10", ...): the six stored values
    // go straight into the members, as a page restores them.
    void LoadParameters(const std::map<std::string, std::string>& parameters);
    // The hosts uploads may go to (the webmail origin); set by the host program.
    void SetAllowedHosts(std::vector<std::string> hosts) { m_allowedHosts = std::move(hosts); }
    const std::string& FilePath() const { return m_file.Path(); }

    // The properties and methods.
    std::int32_t Height() const { return m_height; }
    void SetHeight(std::int32_t v) { m_height = v; }
    std::int32_t Width() const { return m_width; }
    void SetWidth(std::int32_t v) { m_width = v; }
    std::int32_t TimeLimit() const { return m_timeLimit; }
    void SetTimeLimit(std::int32_t seconds);
    std::int16_t SoundChannel() const { return m_soundChannel; }
    void SetSoundChannel(std::int16_t value);
    std::int32_t SoundFrequency() const { return m_soundFrequency; }
    void SetSoundFrequency(std::int32_t value);
    std::int16_t SoundSampleBit() const { return m_soundSampleBit; }
    void SetSoundSampleBit(std::int16_t value);
    void UpdatePara();
    std::int16_t Post();
    void Stop();
    std::int16_t CaptureStatus() const;
    // Where the next Post goes: Host, with the port of the host's first upload
    // when Host names none.
    HostAndPort UploadTarget() const;

    std::string host, acceptor, password, proxy, saveAsFile, serverResponse, userName;
    bool ssl = false;
    std::string lastError; // why the last Post failed

  private:
    PanelParameters PanelValues() const;

    std::int32_t m_timeLimit = 60;
    CRecordingFile m_file;
    std::int16_t m_soundChannel = 0;
    std::int16_t m_soundSampleBit = 0;
    std::int32_t m_soundFrequency = 4;
    std::int32_t m_width = 320;
    std::int32_t m_height = 240;
    QPointer<CVideoPanel> m_panel;
    std::vector<std::string> m_allowedHosts;
    std::map<std::string, int> m_uploadPorts; // host -> the port its first upload used
    std::string m_boundary;
};

const DispModuleInfo& VideoModule();
