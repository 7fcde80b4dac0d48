#include "common/registry.h"

#include "platform/registry.h"

using platform::RegistryHive;

std::string ReadRegistryString(std::string_view subKey, std::string_view valueName) {
    auto value = platform::QueryRegistryValue(RegistryHive::LocalMachine, subKey, valueName);
    if (!value)
        return {};
    return value->substr(0, value->find('\0'));
}

void WriteRegistryString(std::string_view subKey, std::string_view valueName, std::string_view text) {
    platform::SetRegistryValue(RegistryHive::LocalMachine, subKey, valueName,
                               text.substr(0, text.find('\0')));
}

void DeleteRegistryValue(std::string_view subKey, std::string_view valueName) {
    platform::DeleteRegistryValue(RegistryHive::LocalMachine, subKey, valueName);
}

void EnsureRegistryKey(std::string_view subKey) {
    if (!platform::FindRegistryKey(RegistryHive::LocalMachine, subKey))
        platform::CreateRegistryKey(RegistryHive::LocalMachine, subKey);
}
