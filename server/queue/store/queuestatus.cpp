#include "server/queue/store/queuestatus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string_view>

#include "common/configfile.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "platform/fileio.h"
#include "server/queue/store/groupcommit.h"
#include "server/queue/store/queuefiles.h"
#include "server/queue/store/recordreserve.h"

namespace fs = std::filesystem;

namespace {
std::string Escape(const std::string& text) {
    return EscapeXmlValue(text, false);
}

uint32_t ToNumber(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}
int32_t ToSigned(const std::string& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

bool SameName(const std::string& a, const char* b) {
    return ToLower(a) == b;
}

// Cut to a field width; a field of N characters holds N.
std::string Cut(std::string text, size_t width) {
    if (text.size() > width)
        text.resize(width);
    return text;
}

std::string Complete(std::string address, const std::string& primary) {
    address = Cut(address, 128);
    if (!address.empty() && address.find('@') == std::string::npos && !primary.empty() &&
        address.size() + 1 + primary.size() <= 128)
        address += "@" + primary;
    return address;
}

std::string NowText() {
    return std::to_string(static_cast<unsigned long>(std::time(nullptr)));
}
} // namespace

std::string IntakeCheck(const fs::path& header, const fs::path& msg) {
    std::string check;
    for (const auto& file : {header, msg}) {
        std::error_code ec;
        uintmax_t size = fs::file_size(file, ec);
        std::string digest = ec ? std::string() : Sha1HexOfFile(file);
        if (digest.empty())
            return {};
        check += (check.empty() ? "" : " ") + std::to_string(size) + ":" + digest;
    }
    return check;
}

std::string ReadIntakeCheck(const std::string& statusText) {
    CXmlDoc doc;
    if (!doc.SetDoc(statusText))
        return {};
    doc.ResetPos();
    if (!doc.FindElem("database") || !doc.IntoElem() || !doc.FindElem("status") ||
        !doc.FindChildElem("intake"))
        return {};
    return doc.GetChildData();
}

bool IsCutOffStatusText(const std::string& statusText) {
    std::string_view written = statusText;
    while (!written.empty() && written.back() == '\0')
        written.remove_suffix(1);
    if (written.find('\0') != std::string_view::npos || written.find("</database>") != std::string_view::npos)
        return false;
    constexpr std::string_view start = "<database>";
    return written.starts_with(start) || start.starts_with(written);
}

std::string FormatStatusFile(const std::string& queueId, uint32_t createTime, uint64_t size,
                             const QueueEnvelope& envelope, const std::vector<bool>& isLocal,
                             const std::string& intake) {
    std::string t = std::to_string(createTime);
    std::string text = "<database>\r\n<status>\r\n";
    text += "<queueid>" + Escape(queueId) + "</queueid>\r\n";
    text += "<createtime>" + t + "</createtime>\r\n";
    text += "<retrytime>" + t + "</retrytime>\r\n";
    text += "<mailsize>" + std::to_string(size) + "</mailsize>\r\n";
    text +=
        "<mailfrom>" + Escape(envelope.mailFrom.empty() ? NullSender : envelope.mailFrom) + "</mailfrom>\r\n";
    if (envelope.withAuthLine) {
        if (envelope.authenticated)
            text += "<authed>1</authed>\r\n<authuser>" + Escape(envelope.authUser) + "</authuser>\r\n";
        else
            text += "<authed>0</authed>\r\n<authuser></authuser>\r\n";
    }
    if (!intake.empty())
        text += "<intake>" + Escape(intake) + "</intake>\r\n";
    text += "<flag>0</flag>\r\n</status>\r\n\r\n";
    // One entry per address in any letter case: one copy for each.
    std::set<std::string> written;
    for (int pass = 0; pass < 2; ++pass) {
        bool wantLocal = pass == 0;
        for (size_t i = 0; i < envelope.recipients.size(); ++i) {
            if ((i < isLocal.size() && isLocal[i]) != wantLocal)
                continue;
            if (!written.insert(ToLower(envelope.recipients[i])).second)
                continue;
            text += "<rcpt>\r\n<rcptto>" + Escape(envelope.recipients[i]) + "</rcptto>\r\n";
            text += wantLocal ? "<type>0</type>\r\n" : "<type>1</type>\r\n";
            text += "<result>0</result>\r\n<info></info>\r\n</rcpt>\r\n";
        }
    }
    text += "</database>\r\n";
    return text;
}

CQueueStatusFile::CQueueStatusFile(fs::path path) : m_path(std::move(path)) {}

bool CQueueStatusFile::Load() {
    std::string text = ReadFileText(m_path);
    if (text.empty())
        return false;
    return m_doc.SetDoc(text) && m_doc.IsWellFormed();
}

bool CQueueStatusFile::Save(std::vector<fs::path> alsoDurable, CRecordRoom* room) {
    if (m_doc.GetDoc().empty())
        return false;
    // Written after the intake's sync: the intake check has served.
    m_doc.ResetPos();
    if (m_doc.FindElem("database") && m_doc.IntoElem() && m_doc.FindElem("status") &&
        m_doc.FindChildElem("intake"))
        m_doc.RemoveChildElem();
    m_doc.ResetPos();
    // Room claimed for this record needs no new room.
    if (room && room->Held()) {
        fs::path claimed = room->Path();
        if (WriteAndRename(room->TakeFd(), claimed, alsoDurable))
            return true;
    }
    // Only the holder of the message's claim writes its status file, so one
    // temporary name per message is enough; the folder sync is shared with
    // the other messages saved at the same moment.
    fs::path temp = TemporaryNameFor(m_path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (!WriteAndRename(fd, temp, std::move(alsoDurable)))
        return false;
    // There is room again: the reserve is made whole first.
    RefillRecordReserve(m_path.parent_path());
    return true;
}

bool CQueueStatusFile::SaveInReserve() {
    if (m_doc.GetDoc().empty())
        return false;
    fs::path temp = TemporaryNameFor(m_path);
    int fd = TakeRecordReserve(temp);
    if (fd < 0)
        return false;
    return WriteAndRename(fd, temp, {});
}

bool CQueueStatusFile::WriteAndRename(int fd, const fs::path& temp, std::vector<fs::path> alsoDurable) {
    const std::string& text = m_doc.GetDoc();
    bool ok = WriteAll(fd, text);
    // A spare whose room could only be taken as its length is cut to the
    // record (a truncate to the same length would give the room back).
    struct stat st {};
    ok = ok && ::fstat(fd, &st) == 0;
    if (ok && st.st_size > static_cast<off_t>(text.size()))
        ok = ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
    ok = ::close(fd) == 0 && ok;
    // The files the record names are found by their names after a crash.
    std::vector<fs::path> folders;
    for (const auto& file : alsoDurable)
        folders.push_back(file.parent_path());
    alsoDurable.push_back(temp);
    if (ok && SyncFilesShared(alsoDurable, folders) && ::rename(temp.c_str(), m_path.c_str()) == 0)
        return SyncShared(m_path.parent_path());
    ::unlink(temp.c_str());
    return false;
}

bool CQueueStatusFile::ReadStatus(QueueStatus& out) {
    out = QueueStatus{};
    m_doc.ResetPos();
    if (!m_doc.FindElem("database"))
        return false;
    std::string primary = GetPrimaryDomain();
    if (primary.size() > 64)
        primary.resize(64);
    m_doc.IntoElem();
    if (!m_doc.FindElem("status"))
        return true;
    while (m_doc.FindChildElem()) {
        std::string name = m_doc.GetChildTagName();
        std::string value = m_doc.GetChildData();
        if (SameName(name, "queueid"))
            out.queueid = Cut(value, 128);
        else if (SameName(name, "createtime"))
            out.createtime = ToNumber(value);
        else if (SameName(name, "retrytime")) {
            out.retrytime = ToNumber(value);
            m_doc.SetChildData(NowText());
        } else if (SameName(name, "mailsize"))
            out.mailsize = ToNumber(value);
        else if (SameName(name, "authed"))
            out.authed = ToNumber(value);
        else if (SameName(name, "flag")) {
            out.flag = ToSigned(value);
            m_doc.SetChildData("2");
        } else if (SameName(name, "mailfrom"))
            out.mailfrom = Complete(value, primary);
        else if (SameName(name, "authuser"))
            out.authuser = Complete(value, primary);
    }
    return true;
}

bool CQueueStatusFile::ReadRecipients(std::vector<QueueRecipient>& out) {
    out.clear();
    m_doc.ResetPos();
    if (!m_doc.FindElem("database"))
        return false;
    m_doc.IntoElem();
    while (m_doc.FindElem()) {
        if (m_doc.GetTagName() != "rcpt")
            continue;
        QueueRecipient r;
        while (m_doc.FindChildElem()) {
            std::string name = m_doc.GetChildTagName();
            std::string value = m_doc.GetChildData();
            if (SameName(name, "rcptto"))
                r.rcptto = Cut(value, 128);
            else if (SameName(name, "type"))
                r.type = ToSigned(value);
            else if (SameName(name, "result"))
                r.result = static_cast<RecipientState>(ToSigned(value));
            else if (SameName(name, "info"))
                r.info = Cut(value, 256);
            else if (name == "commit" && !value.empty())
                r.commits.push_back(value);
            else if (name == "replace" && !value.empty())
                r.replacements.push_back(value);
        }
        out.push_back(std::move(r));
    }
    return true;
}

bool CQueueStatusFile::UpdateRecipients(const QueueStatus& status,
                                        const std::vector<QueueRecipient>& recipients, CRecordRoom* room) {
    m_doc.ResetPos();
    if (!m_doc.FindElem("database"))
        return false;
    m_doc.IntoElem();
    // Entries are matched by their position: two entries of one address keep
    // their own states.
    size_t index = 0;
    // The files a commit lists must be on disk before the record is.
    std::vector<fs::path> commitFiles;
    while (m_doc.FindElem()) {
        std::string tag = m_doc.GetTagName();
        if (tag == "status") {
            m_doc.ResetChildPos();
            if (m_doc.FindChildElem("retrytime"))
                m_doc.SetChildData(NowText());
            m_doc.ResetChildPos();
            if (m_doc.FindChildElem("flag"))
                m_doc.SetChildData(std::to_string(status.flag));
        } else if (tag == "rcpt") {
            if (index >= recipients.size())
                break;
            const QueueRecipient* match = &recipients[index++];
            m_doc.ResetChildPos();
            if (m_doc.FindChildElem("result"))
                m_doc.SetChildData(std::to_string(static_cast<int32_t>(match->result)));
            m_doc.ResetChildPos();
            if (m_doc.FindChildElem("info"))
                m_doc.SetChildData(Cut(match->info, 256));
            m_doc.ResetChildPos();
            for (const char* pending : {"commit", "replace"}) {
                while (m_doc.FindChildElem(pending)) {
                    m_doc.RemoveChildElem();
                    m_doc.ResetChildPos();
                }
            }
            m_doc.ResetChildPos();
            while (m_doc.FindChildElem()) {
            }
            for (const auto& commit : match->commits) {
                m_doc.AddChildElem("commit", commit);
                commitFiles.push_back(TemporaryNameFor(commit));
            }
            for (const auto& replacement : match->replacements) {
                m_doc.AddChildElem("replace", replacement);
                commitFiles.push_back(TemporaryNameFor(replacement));
            }
        }
    }
    return Save(commitFiles, room);
}

bool CQueueStatusFile::RecordCommit(const QueueStatus& status, std::vector<QueueRecipient>& recipients,
                                    const CDeliveryCommit& commit) {
    if (recipients.empty())
        return false;
    // Beside what the first recipient may still have pending.
    QueueRecipient& first = recipients.front();
    const size_t commits = first.commits.size(), replacements = first.replacements.size();
    first.commits.insert(first.commits.end(), commit.Files().begin(), commit.Files().end());
    first.replacements.insert(first.replacements.end(), commit.Replacements().begin(),
                              commit.Replacements().end());
    bool recorded = UpdateRecipients(status, recipients);
    first.commits.resize(commits);
    first.replacements.resize(replacements);
    return recorded;
}
