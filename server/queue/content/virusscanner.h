// The virus scanner back-ends: a plug-in library, an on-access (resident)
// scanner that removes infected files, and a command-line scanner whose
// report is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/systemconfig.h"

// What a scan found. A scan that could not be made (plug-in missing,
// scanner missing, silent or too slow) is no verdict: the message waits.
enum ScanVerdict { ScanClean = 0, ScanVirus = 1, ScanFailed = -1 };

// One part written for a scan.
struct MessagePartFile {
    std::filesystem::path path;
    uint32_t diskSize = 0;    // right after writing
    uint32_t decodedSize = 0; // length of the decoded content
    bool extracted = false;   // an archive that was unpacked
    int entryCount = 0;
    std::vector<std::filesystem::path> extractedFiles;
};

// The plug-in's entry points, C calling convention, narrow texts:
//   int ScanDirectory(const char* folder): 1 virus, -1 error, else clean
//   void GetErrorString(char* buffer, int size): the report after 1, the error after -1
using ScanDirectoryFunction = int (*)(const char*);
using GetErrorStringFunction = void (*)(char*, int);

int ScanWithPlugin(const AntiVirusSettings& settings, const std::filesystem::path& partFolder,
                   std::string& logText, std::string& report);
int ScanWithResidentScanner(const AntiVirusSettings& settings, const std::vector<MessagePartFile>& parts,
                            std::string& logText, std::string& report);
// partFolder lies in queueFolder/temp, where the scanner runs. Scans run one
// at a time, those of messages whose earlier scan ran out of time
// (timedOutBefore) in a lane of their own beside the others. A scan given
// until (a time, 0 for none) runs out of time then at the latest.
int ScanWithCommandLine(const AntiVirusSettings& settings, const std::filesystem::path& queueFolder,
                        const std::filesystem::path& partFolder, std::string& logText, std::string& report,
                        bool timedOutBefore = false, std::time_t until = 0);

// A stop: no command-line scan starts any more, and the scanners of those
// still running at the deadline are ended (no verdict: their messages wait
// for the next start). The next start allows scans again.
void StopVirusScans(std::chrono::steady_clock::time_point deadline);
void AllowVirusScans();
// Whether a log text is the one of a scan the stop ended.
bool IsScanStopped(const std::string& logText);

// The seconds a command-line scan of one message may take: the wait set
// (30 when not set), one more for each MB handed to the scanner and for each
// 100 files, doubled for each earlier scan of the message that ran out of
// time, up to eight times. A scan that runs out of time is no verdict: the
// message waits, and its next scan has longer.
int ScanAllowance(int waittimeout, uint64_t bytes, uint64_t files, int timeOuts);
// Whether a log text is the one of a scanner stopped at its time limit.
bool IsScanTimeOut(const std::string& logText);

// The lines of a command-line scanner's report that give a finding (by the
// found text, else by a verdict without the notfound text), CR LF each: the
// files it passed are named by the message's sender and are no business of
// a notice's reader.
std::string ReportFindings(const std::string& report, const AntiVirusSettings& settings);

// What the administrator is told when the scanner path names a folder: the
// program wanted in it.
std::string ScannerFolderText(const std::string& folder);
// Why a scanner path cannot be run as the scanner (the server runs it
// directly, without a shell): not absolute, a folder, missing, not a program
// file; empty when it can, or when no path is set.
std::string ScannerProgramProblem(const std::string& path);

// The scanner's argument vector: the program, then the administrator's
// command line split once into words; the first "%TEMPDIR%" and the first
// "%REPORTFILE%" are replaced inside their words; clamdscan is told to send
// the files' content (clamd may not read the part folder), clamscan that
// its file limits cover the largest file it is handed. Empty when there is no
// "%TEMPDIR%".
std::vector<std::string> MakeScannerArguments(const AntiVirusSettings& settings, const std::string& target,
                                              const std::string& reportFile, uint64_t largestFile = 0);
