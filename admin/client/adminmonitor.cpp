// Logs (117), the mail queue (120), the SMS queue (131), statistics (121), the primary domain
// (122) and the server language (123).
#include "admin/client/adminclient.h"
#include "admin/client/adminfields.h"
#include "admin/client/admintext.h"
#include "admin/client/admintransport.h"

namespace {

// The text between "<content>" and "</content>". The server escapes the file's
// text, so a log or message holding those markers cannot cut it short.
bool CutContent(const std::string& reply, std::string& content) {
    const size_t open = reply.find("<content>");
    const size_t close = open == std::string::npos ? open : reply.find("</content>", open);
    if (open == std::string::npos || close == std::string::npos)
        return false;
    if (close > open + 9)
        content = CXmlDoc::DecodeEntities(std::string_view(reply).substr(open + 9, close - open - 9));
    return true;
}

using Q = QueueItem;
constexpr RecordField<Q> kQueueFields[] = {
    TextField("mailid", &Q::mailid),         NumberField("createtime", &Q::createtime),
    NumberField("retrytime", &Q::retrytime), NumberField("mailsize", &Q::mailsize),
    TextField("mailfrom", &Q::mailfrom),     TextField("rcptto", &Q::rcptto),
    NumberField("flag", &Q::flag),
};
const std::pair<std::string Q::*, size_t> kQueueWidths[] = {
    {&Q::mailid, 129}, {&Q::mailfrom, 129}, {&Q::rcptto, 257}};

using V = VexoQueueItem;
constexpr RecordField<V> kVexoFields[] = {
    TextField("vexoid", &V::vexoid),         NumberField("createtime", &V::createtime),
    NumberField("retrytime", &V::retrytime), TextField("sender", &V::sender),
    TextField("sendto", &V::sendto),         NumberField("flag", &V::flag),
};
const std::pair<std::string V::*, size_t> kVexoWidths[] = {
    {&V::vexoid, 129}, {&V::sender, 129}, {&V::sendto, 65}};

} // namespace

int CAdminClient::ReadContent(const std::string& reply, std::string& content) {
    if (reply.empty())
        return NoReply;
    if (CutContent(reply, content))
        return Done;
    CXmlDoc doc;
    if (int code = OpenProtocol(reply, doc, BadReply))
        return code;
    if (!doc.FindElem("result"))
        return BadReply;
    if (doc.GetData() != "success") {
        m_resultText = doc.GetData();
        return BadReply;
    }
    return Done;
}

int CAdminClient::GetLogFiles(const std::string& fileName, std::string& content, std::string& backupList) {
    if (fileName.empty())
        return EmptyArgument;
    const std::string reply = SendAdminRequest(CAdminRequest(117, 10, 15).Text("filename", fileName).Full());
    if (reply.empty())
        return NoReply;
    const size_t open = reply.find("<backupfilelist>");
    if (open == std::string::npos && reply.find("<content>") == std::string::npos)
        return ReadContent(reply, content);
    if (open != std::string::npos) {
        const size_t close = reply.find("</backupfilelist>");
        if (close != std::string::npos && close > open + 16)
            backupList =
                CXmlDoc::DecodeEntities(std::string_view(reply).substr(open + 16, close - open - 16));
    }
    CutContent(reply, content);
    return Done;
}

int CAdminClient::GetLogFile(const std::string& fileName, std::string& content) {
    if (fileName.empty())
        return EmptyArgument;
    return ReadContent(SendAdminRequest(CAdminRequest(117, 10, 13).Text("filename", fileName).Full()),
                       content);
}

int CAdminClient::ClearLogFile(const std::string& fileName) {
    if (fileName.empty())
        return EmptyArgument;
    return JudgeChange(SendAdminRequest(CAdminRequest(117, 11, 16).Text("filename", fileName).Full()));
}

int CAdminClient::DeleteLogFile(const std::string& fileName) {
    if (fileName.empty())
        return EmptyArgument;
    return JudgeChange(SendAdminRequest(CAdminRequest(117, 11, 11).Text("filename", fileName).Full()));
}

namespace {

// The queue lists: a missing list element adds nothing; "overfull" 1 gives result 1.
template <class R>
int ReadQueueList(CAdminClient& client, const std::string& reply, const char* listElement,
                  std::span<const RecordField<R>> fields,
                  std::span<const std::pair<std::string R::*, size_t>> widths, std::vector<R>& list) {
    CXmlDoc doc;
    if (int code = client.OpenReading(reply, doc))
        return code;
    const bool overfull = doc.FindElem("overfull") && ParseReplyNumber(doc.GetData()) == 1;
    doc.ResetMainPos();
    if (doc.FindElem(listElement)) {
        doc.IntoElem();
        while (doc.FindElem("item")) {
            R record = ReadRecord(doc, fields);
            for (const auto& [member, width] : widths)
                record.*member = CutChars(record.*member, width);
            list.push_back(std::move(record));
        }
    }
    return overfull ? CAdminClient::Refused : CAdminClient::Done;
}

} // namespace

int CAdminClient::ListMailQueue(std::vector<QueueItem>& list) {
    return ReadQueueList<Q>(*this, SendAdminRequest(CAdminRequest(120, 15).Full()), "mailqueue", kQueueFields,
                            kQueueWidths, list);
}

int CAdminClient::GetQueuedMail(const std::string& mailId, std::string& content) {
    if (mailId.empty())
        return EmptyArgument;
    return ReadContent(SendAdminRequest(CAdminRequest(120, 13).Text("mailid", mailId).Full()), content);
}

int CAdminClient::DeleteQueuedMail(const std::string& mailId) {
    if (mailId.empty())
        return EmptyArgument;
    return JudgeChange(SendAdminRequest(CAdminRequest(120, 11).Text("mailid", mailId).Full()));
}

int CAdminClient::ClearMailQueue() {
    return JudgeChange(SendAdminRequest(CAdminRequest(120, 16).Full()));
}

int CAdminClient::ListVexoQueue(std::vector<VexoQueueItem>& list) {
    return ReadQueueList<V>(*this, SendAdminRequest(CAdminRequest(131, 15).Full()), "vexoqueue", kVexoFields,
                            kVexoWidths, list);
}

int CAdminClient::DeleteVexoQueueItem(const std::string& id) {
    if (id.empty())
        return EmptyArgument;
    return JudgeChange(SendAdminRequest(CAdminRequest(131, 11).Text("vexoid", id).Full()));
}

int CAdminClient::ClearVexoQueue() {
    return JudgeChange(SendAdminRequest(CAdminRequest(131, 16).Full()));
}

int CAdminClient::GetStatistics(bool flag, std::string& report) {
    CXmlDoc doc;
    if (int code = OpenProtocol(SendAdminRequest(CAdminRequest(121, 13).Flag("parament", flag).Full()), doc,
                                BadReply))
        return code;
    if (doc.FindElem("result") && doc.GetData() != "success") {
        m_resultText = doc.GetData();
        return BadReply;
    }
    doc.ResetMainPos();
    if (!doc.FindElem("content"))
        return BadReply;
    doc.ResetChildPos();
    if (doc.FindChildElem("item"))
        report = doc.GetChildSubDoc();
    return Done;
}

int CAdminClient::GetMainDomain(std::string& domain) {
    CXmlDoc doc;
    if (int code = OpenProtocol(SendAdminRequest(CAdminRequest(122, 13).Full()), doc, BadReply))
        return code;
    if (!doc.FindElem("maindomain"))
        return BadReply;
    domain = doc.GetData();
    return Done;
}

int CAdminClient::SetServerLanguage(const std::string& language) {
    if (language.empty())
        return EmptyArgument;
    return JudgeChange(SendAdminRequest(CAdminRequest(123, 14).Text("language", language).Full()));
}
