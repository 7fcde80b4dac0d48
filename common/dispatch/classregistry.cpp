#include "common/dispatch/classregistry.h"

#include "common/folders.h"
#include "common/registry.h"
#include "common/strutil.h"
#include "platform/registry.h"

namespace {

using platform::RegistryHive;

std::string Key(std::initializer_list<std::string_view> parts) {
    std::string key = ClassesRoot;
    for (auto part : parts) {
        key += '\\';
        key += part;
    }
    return key;
}

bool SetValue(const std::string& key, std::string_view name, std::string_view data) {
    return platform::CreateRegistryKey(RegistryHive::LocalMachine, key) &&
           platform::SetRegistryValue(RegistryHive::LocalMachine, key, name, data);
}

bool RemoveKey(const std::string& key) {
    auto folder = platform::FindRegistryKey(RegistryHive::LocalMachine, key);
    return !folder || DeleteDirectoryTree(*folder);
}

bool RegisterClass(const DispModuleInfo& module, const DispClassInfo& info, const std::string& path) {
    std::string clsidKey = Key({"CLSID", info.clsid});
    bool ok = SetValue(Key({info.progId}), "", info.description) &&
              SetValue(Key({info.progId, "CLSID"}), "", info.clsid) &&
              SetValue(Key({info.versionIndependentProgId}), "", info.description) &&
              SetValue(Key({info.versionIndependentProgId, "CLSID"}), "", info.clsid) &&
              SetValue(Key({info.versionIndependentProgId, "CurVer"}), "", info.progId) &&
              SetValue(clsidKey, "", info.description) && SetValue(clsidKey + "\\ProgID", "", info.progId) &&
              SetValue(clsidKey + "\\VersionIndependentProgID", "", info.versionIndependentProgId) &&
              SetValue(clsidKey + "\\InprocServer32", "", path) &&
              (info.threadingModel.empty() ||
               SetValue(clsidKey + "\\InprocServer32", "ThreadingModel", info.threadingModel)) &&
              SetValue(clsidKey + "\\TypeLib", "", module.libId);
    if (ok && info.programmable)
        ok = platform::CreateRegistryKey(RegistryHive::LocalMachine, clsidKey + "\\Programmable");
    for (const auto& [sub, name, data] : info.extraKeys)
        ok = ok && SetValue(clsidKey + "\\" + sub, name, data);
    return ok;
}

} // namespace

bool RegisterModule(const DispModuleInfo& module, const std::string& modulePath) {
    std::string lib = Key({"TypeLib", module.libId, module.libVersion});
    std::string iface = Key({"Interface", module.iid});
    bool ok = SetValue(lib, "", module.libHelp) &&
              SetValue(lib + "\\" + module.libLcid + "\\win32", "", modulePath) &&
              SetValue(lib + "\\FLAGS", "", "0") && SetValue(iface, "", module.interfaceName) &&
              SetValue(iface + "\\TypeLib", "", module.libId) &&
              SetValue(iface + "\\TypeLib", "Version", module.libVersion);
    for (const auto& info : module.classes)
        ok = ok && RegisterClass(module, info, modulePath);
    for (const auto& [sub, name, data] : module.sharedKeys)
        ok = ok && SetValue(Key({sub}), name, data);
    return ok;
}

bool UnregisterModule(const DispModuleInfo& module) {
    bool ok = RemoveKey(Key({"TypeLib", module.libId})) && RemoveKey(Key({"Interface", module.iid}));
    for (const auto& info : module.classes) {
        ok = RemoveKey(Key({"CLSID", info.clsid})) && ok;
        ok = RemoveKey(Key({info.progId})) && ok;
        ok = RemoveKey(Key({info.versionIndependentProgId})) && ok;
    }
    return ok;
}

std::unique_ptr<CDispatchObject> CreateModuleObject(const DispModuleInfo& module, std::string_view name) {
    std::string wanted = ToLower(name);
    for (const auto& info : module.classes) {
        if (ToLower(info.clsid) == wanted || ToLower(info.progId) == wanted ||
            ToLower(info.versionIndependentProgId) == wanted)
            return info.create();
    }
    return nullptr;
}

std::optional<std::string> FindRegisteredClsid(std::string_view name) {
    if (!name.empty() && name.front() == '{')
        return std::string(name);
    if (name.empty() || name.find('\\') != std::string_view::npos)
        return std::nullopt;
    auto clsid = platform::QueryRegistryValue(RegistryHive::LocalMachine, Key({name, "CLSID"}), "");
    if (!clsid || clsid->empty())
        return std::nullopt;
    return clsid;
}

std::optional<std::string> FindRegisteredModule(std::string_view clsid) {
    if (clsid.find('\\') != std::string_view::npos)
        return std::nullopt;
    auto path =
        platform::QueryRegistryValue(RegistryHive::LocalMachine, Key({"CLSID", clsid, "InprocServer32"}), "");
    if (!path || path->empty())
        return std::nullopt;
    return path;
}
