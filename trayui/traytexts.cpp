#include "trayui/traytexts.h"

#include <mutex>

#include "common/branding.h"
#include "common/charconv.h"
#include "common/processsettings.h"
#include "common/registry.h"
#include "common/safepath.h"
#include "platform/profile.h"

namespace {

std::mutex storeLock;
std::string ownLanguage = "english";
LanguageNameStore store{[] {
                            std::lock_guard lock(storeLock);
                            return ownLanguage;
                        },
                        [](const std::string& language) {
                            std::lock_guard lock(storeLock);
                            ownLanguage = language;
                        }};

} // namespace

void SetLanguageNameStore(LanguageNameStore languageStore) {
    store = std::move(languageStore);
}

std::string RefreshLanguageName() {
    std::string language = ReadRegistryString(ServerBranding().registerkey, "Language").substr(0, 64);
    if (language.empty())
        language = "english";
    store.write(language);
    return language;
}

std::filesystem::path LanguageFile(const std::string& language) {
    // The name comes from the registry: it may only pick a file of the
    // language folder.
    auto file = SafeJoin(GetProgramFolder() / "language", language + ".ini");
    return file ? *file : std::filesystem::path();
}

std::string ReadLanguageText(std::string_view section, std::string_view key, std::string_view defaultValue,
                             size_t size) {
    std::filesystem::path file = LanguageFile(store.read());
    if (file.empty())
        return std::string(defaultValue.substr(0, size ? size - 1 : 0));
    // Language files are in the machine's code page; the window shows UTF-8.
    std::string value = platform::ReadProfileString(file, section, key, "\x01", size);
    if (value == "\x01")
        return std::string(defaultValue.substr(0, size ? size - 1 : 0));
    return AnsiToUtf8(value);
}

void LoadTrayMenuTexts(TrayMenuTexts& texts) {
    RefreshLanguageName();
    for (auto [key, text] : {std::pair{"options", &texts.options},
                             {"administration", &texts.administration},
                             {"stopdorvex", &texts.stopdorvex},
                             {"startdorvex", &texts.startdorvex},
                             {"aboutsystem", &texts.aboutsystem},
                             {"exitsystem", &texts.exitsystem}})
        *text = ReadLanguageText("Tray Menu", key, *text);
}

std::string TrayTip(TrayState state) {
    const char* suffix = "";
    switch (state) {
    case TrayState::Initializing:
        return "Initializing...";
    case TrayState::Running:
        suffix = " is running";
        break;
    case TrayState::Stopped:
        suffix = " is stopped";
        break;
    case TrayState::Busy:
        suffix = " is starting/stopping";
        break;
    case TrayState::Shutting:
        suffix = " is shutting";
        break;
    }
    const size_t limit = 63;
    std::string name = ServerBranding().systemname;
    std::string tail = suffix;
    if (name.size() + tail.size() > limit)
        name = name.substr(0, limit - tail.size() - 3) + "...";
    return name + tail;
}

std::string StartAdminErrorText() {
    RefreshLanguageName();
    return ReadLanguageText("System", "startadminerror", "The computer don't install administration tool!");
}
