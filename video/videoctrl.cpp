#include "video/videoctrl.h"

#include <cstdlib>

#include "common/charconv.h"
#include "common/strutil.h"
#include "video/videoparams.h"
#include "video/videoupload.h"

namespace {

CVideoCtrl& Self(CDispatchObject& o) {
    return static_cast<CVideoCtrl&>(o);
}

DispMethod Text(const char* name, int id, std::string CVideoCtrl::*member) {
    DispMethod m{
        name,
        id,
        {},
        VtBstr,
        DispAccess::Open,
        -1,
        [member](CDispatchObject& o, const std::vector<CVariant>&) { return Utf8Result(Self(o).*member); }};
    m.put = [member](CDispatchObject& o, const CVariant& v) { Self(o).*member = WideToUtf8(v.text); };
    return m;
}

template <typename Get, typename Put>
DispMethod Number(const char* name, int id, VarType type, Get get, Put put) {
    DispMethod m{name,
                 id,
                 {},
                 type,
                 DispAccess::Open,
                 -1,
                 [get, type](CDispatchObject& o, const std::vector<CVariant>&) {
                     return CVariant{type, static_cast<std::int64_t>(get(Self(o))), {}};
                 }};
    m.put = [put](CDispatchObject& o, const CVariant& v) { put(Self(o), v.number); };
    return m;
}

DispMethod Call(const char* name, int id, VarType result, std::function<CVariant(CVideoCtrl&)> call) {
    return DispMethod{
        name, id, {}, result, DispAccess::Open, -1, [call](CDispatchObject& o, const std::vector<CVariant>&) {
            return call(Self(o));
        }};
}

// Where the browser would take its proxy from: the desktop's environment.
std::string DesktopProxy() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
        if (const char* value = std::getenv(name); value && *value)
            return value;
    return {};
}

} // namespace

CVideoCtrl::CVideoCtrl() : proxy(DesktopProxy()) {}

CVideoCtrl::~CVideoCtrl() {
    delete m_panel.data(); // before the recording file goes
}

const std::vector<DispMethod>& CVideoCtrl::Methods() const {
    static const std::vector<DispMethod> methods = [] {
        std::vector<DispMethod> m;
        m.push_back(Number(
            "Height", 1, VtI4, [](CVideoCtrl& c) { return c.Height(); },
            [](CVideoCtrl& c, std::int64_t v) { c.SetHeight(static_cast<std::int32_t>(v)); }));
        m.push_back(Number(
            "Width", 2, VtI4, [](CVideoCtrl& c) { return c.Width(); },
            [](CVideoCtrl& c, std::int64_t v) { c.SetWidth(static_cast<std::int32_t>(v)); }));
        m.push_back(Number(
            "TimeLimit", 3, VtI4, [](CVideoCtrl& c) { return c.TimeLimit(); },
            [](CVideoCtrl& c, std::int64_t v) { c.SetTimeLimit(static_cast<std::int32_t>(v)); }));
        m.push_back(Text("Acceptor", 4, &CVideoCtrl::acceptor));
        m.push_back(Text("Host", 5, &CVideoCtrl::host));
        m.push_back(Text("Password", 6, &CVideoCtrl::password));
        m.push_back(Text("Proxy", 7, &CVideoCtrl::proxy));
        m.push_back(Text("SaveAsFile", 8, &CVideoCtrl::saveAsFile));
        m.push_back(Text("ServerResponse", 9, &CVideoCtrl::serverResponse));
        m.push_back(Number(
            "SoundChannel", 10, VtI2, [](CVideoCtrl& c) { return c.SoundChannel(); },
            [](CVideoCtrl& c, std::int64_t v) { c.SetSoundChannel(static_cast<std::int16_t>(v)); }));
        m.push_back(Number(
            "SoundFrequency", 11, VtI4, [](CVideoCtrl& c) { return c.SoundFrequency(); },
            [](CVideoCtrl& c, std::int64_t v) { c.SetSoundFrequency(static_cast<std::int32_t>(v)); }));
        m.push_back(Number(
            "SoundSampleBit", 12, VtI2, [](CVideoCtrl& c) { return c.SoundSampleBit(); },
            [](CVideoCtrl& c, std::int64_t v) { c.SetSoundSampleBit(static_cast<std::int16_t>(v)); }));
        m.push_back(Number(
            "SSL", 13, VtBool, [](CVideoCtrl& c) { return c.ssl ? -1 : 0; },
            [](CVideoCtrl& c, std::int64_t v) { c.ssl = v != 0; }));
        m.push_back(Text("UserName", 14, &CVideoCtrl::userName));
        m.push_back(Call("UpdatePara", 15, VtEmpty, [](CVideoCtrl& c) {
            c.UpdatePara();
            return CVariant{};
        }));
        m.push_back(Call("Post", 16, VtI2, [](CVideoCtrl& c) { return CVariant::I2(c.Post()); }));
        m.push_back(Call("Stop", 17, VtEmpty, [](CVideoCtrl& c) {
            c.Stop();
            return CVariant{};
        }));
        m.push_back(
            Call("CaptureStatus", 18, VtI2, [](CVideoCtrl& c) { return CVariant::I2(c.CaptureStatus()); }));
        return m;
    }();
    return methods;
}

void CVideoCtrl::SetTimeLimit(std::int32_t seconds) {
    m_timeLimit = ClampTimeLimit(seconds);
    if (m_panel) {
        PanelParameters p = m_panel->Parameters();
        p.timeLimit = m_timeLimit;
        m_panel->SetParameters(p);
        m_panel->UpdateStatusText();
    }
}

void CVideoCtrl::SetSoundChannel(std::int16_t value) {
    m_soundChannel = ReduceSoundChannel(value);
    if (m_panel) {
        PanelParameters p = m_panel->Parameters();
        p.channels = m_soundChannel + 1;
        m_panel->SetParameters(p);
        m_panel->UpdateStatusText();
    }
}

void CVideoCtrl::SetSoundFrequency(std::int32_t value) {
    m_soundFrequency = value;
    if (m_panel) {
        PanelParameters p = m_panel->Parameters();
        p.sampleRate = MapSampleRate(value);
        m_panel->SetParameters(p);
        m_panel->UpdateStatusText();
    }
}

void CVideoCtrl::SetSoundSampleBit(std::int16_t value) {
    m_soundSampleBit = value;
    if (m_panel) {
        PanelParameters p = m_panel->Parameters();
        p.bitsPerSample = MapSampleBits(value);
        m_panel->SetParameters(p);
        m_panel->UpdateStatusText();
    }
}

PanelParameters CVideoCtrl::PanelValues() const {
    PanelParameters p;
    p.timeLimit = m_timeLimit;
    p.width = m_width;
    p.height = m_height;
    p.channels = m_soundChannel + 1; // as stored, not reduced again
    p.bitsPerSample = MapSampleBits(m_soundSampleBit);
    p.sampleRate = MapSampleRate(m_soundFrequency);
    return p;
}

void CVideoCtrl::UpdatePara() {
    if (!m_panel)
        return;
    m_panel->SetParameters(PanelValues());
    m_panel->UpdateStatusText();
}

CVideoPanel* CVideoCtrl::CreatePanel(QWidget* parent) {
    if (!m_panel)
        m_panel = new CVideoPanel(m_file, PanelValues(), parent);
    m_panel->show();
    return m_panel;
}

void CVideoCtrl::LoadParameters(const std::map<std::string, std::string>& parameters) {
    auto number = [&](const char* name, auto& member) {
        for (const auto& [key, value] : parameters)
            if (ToLower(key) == ToLower(name)) {
                char* end = nullptr;
                long v = std::strtol(value.c_str(), &end, 10);
                if (end != value.c_str())
                    member = static_cast<std::remove_reference_t<decltype(member)>>(v);
            }
    };
    number("SoundChannel", m_soundChannel);
    number("SoundSampleBit", m_soundSampleBit);
    number("SoundFrequency", m_soundFrequency);
    number("TimeLimit", m_timeLimit);
    number("Width", m_width);
    number("Height", m_height);
}

void CVideoCtrl::Stop() {
    if (m_panel)
        m_panel->OnStop();
}

std::int16_t CVideoCtrl::CaptureStatus() const {
    if (!m_panel || !m_panel->HasMedia())
        return 0;
    if (m_panel->Recording())
        return 1;
    if (m_panel->Previewing())
        return 2;
    if (m_panel->Playing())
        return 3;
    return 4;
}

HostAndPort CVideoCtrl::UploadTarget() const {
    HostAndPort target = SplitHostProperty(host, ssl);
    if (!target.hadPort)
        if (auto known = m_uploadPorts.find(ToLower(target.host)); known != m_uploadPorts.end())
            target.port = known->second; // later uploads go where the first went
    return target;
}

std::int16_t CVideoCtrl::Post() {
    serverResponse.clear();
    lastError.clear();
    HostAndPort target = UploadTarget();
    if (target.hadPort) {
        host = target.host;
        m_uploadPorts[ToLower(target.host)] = target.port;
    }
    if (!IsHostAllowed(m_allowedHosts, target.host)) {
        lastError = "uploads go only to " +
                    (m_allowedHosts.empty() ? std::string("the configured hosts") : m_allowedHosts.front());
        return -1;
    }
    if (!m_panel || m_panel->Recording() || !m_panel->HasCompleteRecording()) {
        lastError = "nothing recorded";
        return -1;
    }
    UploadRequest request;
    request.host = target.host;
    request.port = target.port;
    request.acceptor = acceptor;
    request.ssl = ssl;
    request.proxy = proxy;
    request.userName = userName;
    request.password = password;
    request.saveAsFile = saveAsFile;
    request.filePath = m_file.Path();
    UploadResult result = PostRecording(request);
    m_boundary = result.boundary;
    serverResponse = result.response;
    lastError = result.error;
    return static_cast<std::int16_t>(result.result);
}

const DispModuleInfo& VideoModule() {
    static const DispModuleInfo module = [] {
        DispModuleInfo m;
        m.name = "Video";
        m.libId = "{C99C3604-5453-4CF9-8F89-C2F7FD4E52FB}";
        m.libVersion = "2.0";
        m.libLcid = "409";
        m.libHelp = "Video ActiveX Control module";
        m.iid = "{98DD2232-CF91-44F8-B098-8CE3C8FA51FB}";
        m.interfaceName = "_DVideo";
        m.interfaceHelp = "Dispatch interface for Zanth Video2 Control";
        const std::string safeInit = "{7DD95802-9882-11CF-9FA9-00AA006C42C4}";
        const std::string safeScript = "{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
        m.sharedKeys = {{"Component Categories\\" + safeInit, "409",
                         "Controls safely initializable from persistent data!"},
                        {"Component Categories\\" + safeScript, "409", "Controls safely scriptable!"}};
        DispClassInfo control;
        control.clsid = "{631C523B-C9A5-4E37-AAFB-4F531F614247}";
        control.progId = "ZanthVideo.VideoCtrl.2";
        control.versionIndependentProgId = "ZanthVideo.VideoCtrl";
        control.description = "Zanth Video2 Control";
        control.threadingModel = "Apartment";
        control.extraKeys = {{"Control", "", ""},
                             {"MiscStatus", "", "0"},
                             {"MiscStatus\\1", "", "131473"},
                             {"ToolboxBitmap32", "", "Video,1"},
                             {"Version", "", "2.0"},
                             {"Implemented Categories\\" + safeInit, "", ""},
                             {"Implemented Categories\\" + safeScript, "", ""}};
        control.create = [] { return std::make_unique<CVideoCtrl>(); };
        DispClassInfo page;
        page.clsid = "{46666A49-F80D-426F-80DD-42E9F8742D31}";
        page.progId = "VIDEO.ZanthVideoPropPage.1";
        page.versionIndependentProgId = "VIDEO.ZanthVideoPropPage";
        page.description = "Zanth Video2 Property Page";
        page.create = [] { return std::unique_ptr<CDispatchObject>(); };
        m.classes = {control, page};
        return m;
    }();
    return module;
}
