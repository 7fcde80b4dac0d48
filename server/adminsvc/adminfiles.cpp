// Log files, backups and the mail queue seen from the administration tool.
// Names from requests are bare file names; contents sent in raw replies are
// escaped so that no file text can end the reply early.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "platform/fileio.h"
#include "server/adminsvc/admincommandhandler.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/queuelist.h"
#include "server/foundation/logging.h"
#include "server/foundation/serviceregistry.h"
#include "server/outside/backup.h"
#include "server/sms/vexoqueue.h"

namespace fs = std::filesystem;

namespace {

std::string RawReply(const std::string& inner) {
    return "<protocol>" + inner + "</protocol>";
}

std::string Element(const char* name, const std::string& text) {
    return std::string("<") + name + ">" + EscapeXmlValue(text, false) + "</" + name + ">";
}

const char* const Refused = "<result>failure</result>";

bool IsNamePart(const std::string& text, bool digitsOnly) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= '0' && c <= '9') ||
               (!digitsOnly && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'));
    });
}

// A log ("smtp.log"), one of its history files ("smtp.log.3"), or the bare
// name the list command takes ("smtp"): never a settings file, even where the
// log folder is the program folder.
bool IsLogName(const std::string& name) {
    std::vector<std::string> parts = SplitString(name, ".", false);
    return !parts.empty() && IsNamePart(parts[0], false) &&
           (parts.size() == 1 || ToLower(parts[1]) == "log") &&
           (parts.size() < 3 || (parts.size() == 3 && IsNamePart(parts[2], true)));
}

// The log file of a request's name, nullopt for a name that is not a log name.
std::optional<fs::path> LogFilePath(const std::string& name) {
    if (!IsLogName(name))
        return std::nullopt;
    return SafeJoin(GetLogFolder(), name);
}

// The names of the backup listing ("name:time;name:time").
std::vector<std::string> ListedBackups() {
    std::vector<std::string> names;
    for (const std::string& entry : SplitString(ListBackupFiles(), ";", true)) {
        size_t colon = entry.rfind(':');
        names.push_back(colon == std::string::npos ? entry : entry.substr(0, colon));
    }
    return names;
}

// A backup archive of the backup folder's own listing.
bool IsListedBackup(const std::string& name) {
    if (!IsPlainFileName(name) || !name.ends_with(".zip"))
        return false;
    std::vector<std::string> names = ListedBackups();
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool CAdminCommandHandler::GetLogFile(CXmlDoc& request, std::string& raw) {
    std::string name = RequestField(request, "filename");
    if (name.empty()) {
        raw = RawReply("<content></content>");
        return false;
    }
    std::optional<fs::path> path = LogFilePath(name);
    if (!path) {
        raw = RawReply(std::string(Refused) + "<content></content>");
        return false;
    }
    raw = RawReply(Element("content", ReadFileNoFollow(*path).value_or("")));
    return true;
}

bool CAdminCommandHandler::ListLogFiles(CXmlDoc& request, std::string& raw) {
    std::string name = RequestField(request, "filename");
    if (name.empty()) {
        raw = RawReply("<backupfilelist></backupfilelist><content></content>");
        return false;
    }
    std::optional<fs::path> path = LogFilePath(name);
    if (!path) {
        raw = RawReply(std::string(Refused) + "<backupfilelist></backupfilelist><content></content>");
        return false;
    }
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(GetLogFolder(), error)) {
        std::string file = entry.path().filename().string();
        if (!file.starts_with(".") && file.starts_with(name))
            names.push_back(file);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& file : names)
        joined += (joined.empty() ? "" : ";") + file;
    raw = RawReply(Element("backupfilelist", joined) +
                   Element("content", ReadFileNoFollow(*path).value_or("")));
    return true;
}

bool CAdminCommandHandler::EmptyLogFile(CXmlDoc& request, CXmlDoc& reply) {
    std::optional<fs::path> path = LogFilePath(RequestField(request, "filename"));
    // Emptied in place: the service keeps writing to the same file.
    CFileDescriptor file(
        path ? ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600) : -1);
    bool ok = file.Get() >= 0 && file.Close();
    ReplyResult(reply, ok);
    return ok;
}

bool CAdminCommandHandler::DeleteLogFile(CXmlDoc& request, CXmlDoc& reply) {
    std::optional<fs::path> path = LogFilePath(RequestField(request, "filename"));
    std::error_code error;
    bool ok = path && !fs::is_directory(fs::symlink_status(*path, error)) && fs::remove(*path, error);
    // A service whose file went writes to a new one from now on.
    if (ok)
        OpenLogFiles();
    ReplyResult(reply, ok);
    return ok;
}

bool CAdminCommandHandler::BackupNow(CXmlDoc& request, CXmlDoc& reply) {
    long long type = RequestNumber(RequestField(request, "backuptype"));
    std::string format = RequestField(request, "backupfilename");
    bool ok = false;
    if (format.empty() || IsValidBackupNameFormat(format)) {
        SuspendDirectoryServer();
        ok = BackupConfiguration(format);
        ResumeDirectoryServer();
        if (type == 1)
            BackupMailStore(format);
    }
    ReplyResult(reply, ok);
    reply.AddChildElem("backupfilelist", ListBackupFiles());
    return true;
}

bool CAdminCommandHandler::RestoreFromBackup(CXmlDoc& request, CXmlDoc& reply) {
    std::string name = RequestField(request, "backupfilename");
    bool ok = false;
    if (IsListedBackup(name)) {
        bool configuration = name.find("_conf.zip") != std::string::npos;
        if (configuration)
            SuspendDirectoryServer();
        ok = RestoreBackup(name);
        if (configuration)
            ResumeDirectoryServer();
    }
    ReplyResult(reply, ok);
    return ok;
}

bool CAdminCommandHandler::DeleteBackup(CXmlDoc& request, CXmlDoc& reply) {
    std::string name = RequestField(request, "backupfilename");
    bool ok = IsListedBackup(name) && DeleteBackupFile(name);
    ReplyResult(reply, ok);
    return ok;
}

bool CAdminCommandHandler::ListMailQueue(CXmlDoc&, CXmlDoc& reply) {
    std::vector<QueueListEntry> entries;
    bool overfull = ListQueueMessages(entries);
    reply.SetDoc("");
    reply.AddElem("protocol");
    reply.AddChildElem("overfull", overfull ? "1" : "0");
    reply.AddChildElem("mailqueue");
    reply.IntoElem();
    for (const QueueListEntry& entry : entries) {
        reply.AddChildElem("item");
        reply.IntoElem();
        reply.AddChildElem("mailid", entry.id);
        reply.AddChildElem("createtime", std::to_string(entry.createtime));
        reply.AddChildElem("retrytime", std::to_string(entry.retrytime));
        reply.AddChildElem("mailsize", std::to_string(entry.mailsize));
        reply.AddChildElem("mailfrom", entry.mailfrom);
        reply.AddChildElem("rcptto", entry.rcptto);
        reply.AddChildElem("flag", std::to_string(static_cast<unsigned>(entry.flag)));
        reply.OutOfElem();
    }
    reply.OutOfElem();
    return overfull;
}

bool CAdminCommandHandler::GetQueuedMessage(CXmlDoc& request, std::string& raw) {
    std::string id = RequestField(request, "mailid");
    if (id.empty()) {
        raw = RawReply("<content></content>");
        return false;
    }
    std::string text;
    bool ok = ReadQueueMessage(id, text);
    raw = RawReply(Element("content", text));
    return ok;
}

bool CAdminCommandHandler::DeleteQueuedMessage(CXmlDoc& request, CXmlDoc& reply) {
    std::string id = RequestField(request, "mailid");
    bool ok = !id.empty() && DeleteQueueMessage(id);
    ReplyResult(reply, ok);
    return ok;
}

bool CAdminCommandHandler::ClearMailQueue(CXmlDoc&, CXmlDoc& reply) {
    bool ok = DeleteQueueMessage("");
    ReplyResult(reply, ok);
    return ok;
}

bool CAdminCommandHandler::ListSmsQueue(CXmlDoc&, CXmlDoc& reply) {
    std::vector<VexoQueueStatus> entries;
    bool overfull = ListVexoQueue(entries);
    reply.SetDoc("");
    reply.AddElem("protocol");
    reply.AddChildElem("overfull", overfull ? "1" : "0");
    reply.AddChildElem("vexoqueue");
    reply.IntoElem();
    for (const VexoQueueStatus& entry : entries) {
        reply.AddChildElem("item");
        reply.IntoElem();
        reply.AddChildElem("vexoid", entry.queueid.substr(0, 128));
        reply.AddChildElem("createtime", std::to_string(static_cast<std::uint32_t>(entry.createtime)));
        reply.AddChildElem("retrytime", std::to_string(static_cast<std::uint32_t>(entry.retrytime)));
        reply.AddChildElem("sender", entry.sender.substr(0, 128));
        reply.AddChildElem("sendto", entry.sendto.substr(0, 128));
        reply.AddChildElem("flag", std::to_string(static_cast<unsigned>(entry.flag)));
        reply.OutOfElem();
    }
    reply.OutOfElem();
    return overfull;
}

bool CAdminCommandHandler::DeleteSmsQueueEntry(CXmlDoc& request, CXmlDoc& reply) {
    std::string id = RequestField(request, "vexoid");
    bool ok = !id.empty() && DeleteVexoQueueMessage(id);
    ReplyResult(reply, ok);
    return ok;
}

bool CAdminCommandHandler::ClearSmsQueue(CXmlDoc&, CXmlDoc& reply) {
    bool ok = DeleteVexoQueueMessage("");
    ReplyResult(reply, ok);
    return ok;
}
