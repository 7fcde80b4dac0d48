#pragma once
// The classes a module offers and their registration in the key store: the
// keys an in-process server writes under HKEY_CLASSES_ROOT, kept in the
// machine hive under "SOFTWARE\Classes" with the same key and value names.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dispatch/dispatchobject.h"

struct DispClassInfo {
    std::string clsid; // "{...}"
    std::string progId;
    std::string versionIndependentProgId;
    std::string description;
    std::string threadingModel; // "Both", "Apartment"
    bool programmable = false;  // an empty "Programmable" key
    // Further keys under the class's CLSID key (subkey, value name, data),
    // removed with it.
    std::vector<std::array<std::string, 3>> extraKeys;
    std::function<std::unique_ptr<CDispatchObject>()> create;
};

struct DispModuleInfo {
    std::string name; // project name, string resource 100
    std::string libId;
    std::string libVersion; // "1.0"
    std::string libLcid;    // "0" language neutral, "409"
    std::string libHelp;
    std::string iid;
    std::string interfaceName;
    std::string interfaceHelp;
    std::vector<DispClassInfo> classes;
    // Keys under the classes root that other modules share (subkey, value
    // name, data): written at registration, left in place at removal.
    std::vector<std::array<std::string, 3>> sharedKeys;
};

inline constexpr const char* ClassesRoot = "SOFTWARE\\Classes";

// Writes the module's keys with the module file's path; false when a key or
// value could not be written.
bool RegisterModule(const DispModuleInfo& module, const std::string& modulePath);
// Removes the module's keys; the parent keys ("CLSID" among them) stay.
bool UnregisterModule(const DispModuleInfo& module);

// A new object of the class named by its CLSID, ProgID or version-independent
// ProgID (any letter case); null when the module has no such class.
std::unique_ptr<CDispatchObject> CreateModuleObject(const DispModuleInfo& module, std::string_view name);

// The CLSID that a ProgID names in the key store (a CLSID is returned as it is).
std::optional<std::string> FindRegisteredClsid(std::string_view name);
// The module file registered for a class (InprocServer32).
std::optional<std::string> FindRegisteredModule(std::string_view clsid);
