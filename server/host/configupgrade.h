// Brings an old installation to the current configuration layout at start:
// tables move out of system.cfg and userauth.cfg into their own files, and
// every file is converted once from the legacy code page to UTF-8.
#pragma once

#include <filesystem>
#include <string>

class CXmlDoc;

bool UpgradeConfiguration();
bool SplitSystemConfig();
bool SplitUserAuthConfig();
// Writes the section into the target file first and takes it out of the
// source document only when that write succeeded.
bool MoveSectionToFile(CXmlDoc& source, const std::string& section, const std::string& targetFile);
bool ConvertConfigurationToUtf8();
// True when the file was converted and written; a file that is already
// valid UTF-8 (or missing) is left alone.
bool ConvertFileToUtf8(const std::string& fileName);
bool ConvertSystemTextsToUtf8();
bool ConvertFilterRulesToUtf8();
