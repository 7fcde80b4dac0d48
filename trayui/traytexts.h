// Texts of the tray window: the language file, the menu texts and the tips.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// What the tray icon shows.
enum class TrayState { Initializing, Running, Stopped, Busy, Shutting };

// The six menu texts; the language file replaces them before each display.
struct TrayMenuTexts {
    std::string options = "Options...";
    std::string administration = "Administration...";
    std::string stopdorvex = "Stop Dorvex";
    std::string startdorvex = "Start Dorvex";
    std::string aboutsystem = "About...";
    std::string exitsystem = "Exit Dorvex";
};

// Where the current language name is kept: by default in this library; the
// server's tray keeps it in the server's shared state instead. Installed
// before any text is read.
struct LanguageNameStore {
    std::function<std::string()> read;
    std::function<void(const std::string&)> write;
};
void SetLanguageNameStore(LanguageNameStore store);

// Reads the registry value Language into the current language name
// ("english" when missing or empty) and returns it.
std::string RefreshLanguageName();

// program folder/language/<language>.ini; empty when the name is not a
// plain file name.
std::filesystem::path LanguageFile(const std::string& language);

// The key of the current language's file, at most size - 1 characters, in
// UTF-8; the default when the file or the key is missing.
std::string ReadLanguageText(std::string_view section, std::string_view key, std::string_view defaultValue,
                             size_t size = 100);

// Refreshes the language name, then each text from section "Tray Menu"
// with the current text as default.
void LoadTrayMenuTexts(TrayMenuTexts& texts);

// The tip of the tray icon, at most 63 characters: a long system name is
// shortened so that the state stays readable.
std::string TrayTip(TrayState state);

// The message shown when the administration tool cannot be started.
std::string StartAdminErrorText();
