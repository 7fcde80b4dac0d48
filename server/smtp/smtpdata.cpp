// DATA: receiving the message, size and hop limits, trace lines, queueing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>

#include "common/digests.h"
#include "common/mailtext.h"
#include "common/stringexception.h"
#include "platform/fileio.h"
#include "server/queue/store/queuefiles.h"
#include "server/queue/store/queuewriter.h"
#include "server/smtp/smtpshared.h"

namespace {

const char* const StrayNewLineReply = "451 Every line in the e-mail message is required to end with CRLF. "
                                      "The entire message ends with CRLF.CRLF.\r\n";

// The spool of a large message: a temporary file of its own in the queue's
// msg folder, which becomes the msg file by rename; never an existing one.
int CreateSpoolFile(const std::string& queueFolder, std::string& path) {
    unsigned long now = static_cast<unsigned long>(std::time(nullptr));
    unsigned long thread =
        static_cast<unsigned long>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    for (int attempt = 0; attempt < 30; ++attempt) {
        path = queueFolder + "msg/." + std::to_string(now) + "." + std::to_string(RandomNumber(10000)) + "." +
               std::to_string(thread % 100000000) + ".spool.tmp";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        // A fresh program folder: the queue service has not made its folders yet.
        if (errno == ENOENT && attempt == 0 && CreateQueueFolders(queueFolder))
            continue;
        if (errno != EEXIST)
            break;
    }
    path.clear();
    return -1;
}

// Where the message's header ends in the first part: after its empty line,
// or the whole part when it has none.
size_t HeaderEnd(const std::string& data) {
    size_t start = 0;
    while (start < data.size()) {
        size_t lf = data.find('\n', start);
        if (lf == std::string::npos)
            break;
        if (lf == start + 1 && data[start] == '\r')
            return lf + 1;
        start = lf + 1;
    }
    return data.size();
}

constexpr size_t WriteBlock = 65536;

const char* SpfWord(int result) {
    switch (result) {
    case 1:
        return "pass";
    case 3:
        return "none";
    case 4:
        return "neutral";
    case 5:
        return "softfail";
    case 6:
        return "fail";
    default:
        return "temperror";
    }
}

} // namespace

bool CSmtpSession::OnData() {
    LogText("smtp data");
    // Refused in order, the session goes on (RFC 5321 4.1.1.10).
    if (!CommandsBefore(2))
        return true;
    if (m_state == 2 || m_recipients.empty()) {
        SendResponse("503 RCPT TO first\r\n");
        LogString("'rcpt to: <mailbox>' first");
        return true;
    }
    m_state = 1;
    LogText("go ahead, end data with CRLF.CRLF");
    SendResponse("354 go ahead, end data with CRLF.CRLF\r\n");
    m_dataBuffer.clear();
    m_spoolPath.clear();
    m_dataSize = 0;

    std::string queueFolder = WithSmtpShared([](SmtpSharedState& s) { return s.queueFolder; });
    int spool = -1;
    // Spooled bytes not yet written: the spool is written in large blocks.
    std::string pending;
    bool overLimit = false, strayNewLine = false, writeFailed = false;
    std::int64_t limit = 0, nextSizeCheck = 0;
    // Whether the next piece starts a line, and whether the last one ended with CR.
    bool atLineStart = true, pendingCr = false;
    auto removeSpool = [&] {
        if (spool >= 0)
            ::close(spool);
        spool = -1;
        if (!m_spoolPath.empty())
            std::remove(m_spoolPath.c_str());
        m_spoolPath.clear();
    };
    auto spoolOut = [&](std::string_view bytes, bool all) {
        pending += bytes;
        if (pending.size() < WriteBlock && !all)
            return;
        if (!WriteAll(spool, pending))
            writeFailed = true;
        pending.clear();
    };
    // One piece: a whole line, or a part of one longer than a block. False
    // at the end mark.
    auto take = [&](std::string piece) {
        bool endsLine = piece.back() == '\n';
        if (atLineStart && piece == ".\r\n")
            return false;
        // A bare CR is no line end either: refused like a bare LF, so
        // that no peer can read a different end of the data into it.
        if (pendingCr && piece[0] != '\n')
            strayNewLine = true;
        for (size_t i = 0; i + 1 < piece.size(); ++i)
            if (piece[i] == '\r' && piece[i + 1] != '\n')
                strayNewLine = true;
        bool crlf = false;
        if (endsLine) {
            crlf = piece.size() >= 2 ? piece[piece.size() - 2] == '\r' : pendingCr;
            // A bare LF never ends a line here, so it can never end the data.
            if (!crlf)
                strayNewLine = true;
        }
        for (char& c : piece)
            if (c == '\0')
                c = ' ';
        m_dataSize += static_cast<std::int64_t>(piece.size());
        atLineStart = crlf;
        pendingCr = !endsLine && piece.back() == '\r';
        if (overLimit || strayNewLine || writeFailed)
            return true;
        // The limit is known before the end: stop storing once it is passed.
        if (m_dataSize >= nextSizeCheck) {
            nextSizeCheck = m_dataSize + 8192;
            if (CheckMessageSize(m_dataSize + 3, limit)) {
                overLimit = true;
                return true;
            }
        }
        if (spool < 0 && m_dataBuffer.size() < MemoryPart) {
            m_dataBuffer += piece;
            return true;
        }
        if (spool < 0) {
            if (!m_spoolPath.empty() || (spool = CreateSpoolFile(queueFolder, m_spoolPath)) < 0) {
                writeFailed = true;
                return true;
            }
            // The header stays in memory; the rest of the first part starts
            // the spool, which becomes the queue's msg file as it is.
            size_t headerEnd = HeaderEnd(m_dataBuffer);
            spoolOut(std::string_view(m_dataBuffer).substr(headerEnd), false);
            m_dataBuffer.resize(headerEnd);
        }
        spoolOut(piece, false);
        return true;
    };
    try {
        bool more = true;
        while (more) {
            std::string block = ReadRawLines(WriteBlock);
            size_t start = 0;
            while (more && start < block.size()) {
                size_t lf = block.find('\n', start);
                size_t end = lf == std::string::npos ? block.size() : lf + 1;
                more = take(block.substr(start, end - start));
                start = end;
            }
            // Input after the end mark belongs to the next command.
            if (!more && start < block.size())
                UnreadInput(block.substr(start));
        }
    } catch (const CStringException& e) {
        removeSpool();
        if (GaveWay(e))
            throw;
        bool closed = std::string(e.what()) == "receive error, socket gracefully closed";
        LogString(closed ? "Error: receive error (data command)" : "Error: receive exception (data command)");
        SendResponse(closed ? "554 Transaction failed, receive error\r\n"
                            : "554 Transaction failed, receive exception\r\n");
        return false;
    }
    // The end mark counts as data, as it is stored.
    std::int64_t contentSize = m_dataSize;
    m_dataSize += 3;
    // After a refused message the client may go on with its next
    // transaction, except after a stray line end: what followed it may be
    // commands smuggled inside the data, never to be run.
    auto refuse = [&](const std::string& reply, const std::string& log, bool counted,
                      bool keepSession = true) {
        if (counted)
            CountFilteredMail();
        SendResponse(reply);
        LogString(log);
        removeSpool();
        m_dataBuffer.clear();
        m_headerBuffer.clear();
        if (keepSession) {
            m_mailFrom.clear();
            m_recipients.clear();
        }
        return keepSession;
    };
    if (strayNewLine)
        return refuse(StrayNewLineReply, "stray new line detected", true, false);
    if (contentSize == 0 || m_dataBuffer.empty())
        return refuse("552 sorry, the message's size is zero\r\n", "the message's size is zero", true);
    if (overLimit || CheckMessageSize(m_dataSize, limit))
        return refuse("552 sorry, the message size(" + std::to_string(m_dataSize) +
                          ") exceeds databytes limit(" + std::to_string(limit) + ")\r\n",
                      "datasize limit exceeded", true);
    // Stored in wire form: a CR LF before the end mark always. The spool
    // becomes the msg file by rename; the queue's sync makes it durable.
    if (spool < 0 && m_spoolPath.empty())
        m_dataBuffer += ".\r\n";
    else if (spool >= 0) {
        spoolOut(".\r\n", true);
        if (::close(spool) != 0)
            writeFailed = true;
        spool = -1;
    }
    if (writeFailed)
        return refuse("451 local error in processing, try again later\r\n",
                      "Error: cannot write the spool file", false, true);
    int hops = 0;
    ScanHeaderHops(hops);
    LogString("data bytes received = " + std::to_string(m_dataSize));
    SmtpSessionOptions o = CopyOptions();
    // Without a setting a loop still ends.
    int maxHops = o.maxhops > 0 ? o.maxhops : 100;
    if (hops >= maxHops)
        return refuse("554 too many hops, this message is looping\r\n", "hop count exceeded", true);
    if (!m_isRelayClient && !m_isAuthenticated && !IsExempt()) {
        std::vector<std::string> good = WithSmtpShared([](SmtpSharedState& s) { return s.goodRcptTo; });
        std::string reply, log;
        bool passed = true, ran = false;
        if (!good.empty()) {
            ran = true;
            passed = CheckSender(reply, log);
        }
        if ((!ran || passed) && (o.checkfromfield || o.checktofield))
            passed = CheckMessageHeader(o.checkfromfield && !(o.mailfromempty && m_mailFrom.empty()),
                                        o.checktofield != 0, reply, log);
        if (!passed) {
            std::erase_if(m_recipients, [&good](const std::string& rcpt) {
                for (const std::string& entry : good)
                    if (rcpt.find(entry) != std::string::npos)
                        return false;
                return true;
            });
            if (m_recipients.empty())
                return refuse(reply, log, true);
            LogString(log);
            LogText("Keep good rcpts and continue delivery, and remove other rcpts");
        }
    }
    AddTraceHeaders();
    std::string queueId;
    if (!StoreInQueue(m_dataSize, queueId))
        return refuse("451 message not accepted because store to queue failure, try again later\r\n",
                      "451 message not accepted because store to queue failure", false, true);
    AddMessageStats(static_cast<double>(m_dataSize), 1);
    SendResponse("250 ok message accepted for delivery\r\n");
    LogString("message[" + queueId + "] accepted for delivery");
    m_rcptArguments.clear();
    NoteMessageAccepted();
    removeSpool();
    m_dataBuffer.clear();
    m_headerBuffer.clear();
    return true;
}

bool CSmtpSession::ScanHeaderHops(int& count) {
    static const char lowerD[] = "delivered", upperD[] = "DELIVERED";
    static const char lowerR[] = "received", upperR[] = "RECEIVED";
    count = 0;
    m_headerBuffer.clear();
    size_t i = 0, copied = 0;
    bool delivered = true, received = true, blank = true;
    for (char c : m_dataBuffer) {
        m_headerBuffer += c;
        ++copied;
        if (i < 9) {
            if (c != lowerD[i] && c != upperD[i])
                delivered = false;
            else if (i == 8 && delivered)
                ++count;
        }
        if (i < 8) {
            if (c != lowerR[i] && c != upperR[i])
                received = false;
            else if (i == 7 && received)
                ++count;
        }
        if (i < 2) {
            if (c != "\r\n"[i])
                blank = false;
            else if (i == 1 && blank)
                break;
        }
        ++i;
        if (c == '\n') {
            i = 0;
            delivered = received = blank = true;
        }
    }
    m_dataBuffer.erase(0, copied);
    return true;
}

bool CSmtpSession::CheckMessageSize(std::int64_t size, std::int64_t& limit) {
    if (m_sendMaxMsgSize != 0) {
        limit = m_sendMaxMsgSize;
        return size > limit;
    }
    SmtpSessionOptions o = CopyOptions();
    limit = o.maxmessagesize;
    if (o.maxmessagesizeincoming != o.maxmessagesize || o.maxmessagesizeoutcoming != o.maxmessagesize) {
        if (IsLocalDomain(m_mailFrom)) {
            if (o.maxmessagesizeoutcoming != 0) {
                for (const std::string& rcpt : m_recipients) {
                    if (IsLocalDomain(rcpt))
                        continue;
                    if (size > o.maxmessagesizeoutcoming) {
                        limit = o.maxmessagesizeoutcoming;
                        return true;
                    }
                    limit = o.maxmessagesize;
                    return o.maxmessagesize != 0 && size > o.maxmessagesize;
                }
            }
        } else if (o.maxmessagesizeincoming != 0 && size > o.maxmessagesizeincoming) {
            limit = o.maxmessagesizeincoming;
            return true;
        }
    }
    limit = o.maxmessagesize;
    return o.maxmessagesize != 0 && size > o.maxmessagesize;
}

void CSmtpSession::AddTraceHeaders() {
    std::string local = LocalAddress();
    if (local.empty())
        local = "127.0.0.1";
    std::string trace = "Received: from " + (m_heloName.empty() ? std::string("unknown") : m_heloName) +
                        " ([" + m_peerAddress + "])\r\n\t(envelope-sender <" +
                        (m_mailFrom.empty() ? "#@[]" : m_mailFrom) + ">)\r\n\tby " + local +
                        " with ESMTP\r\n\tfor <" + (m_recipients.empty() ? "#@[]" : m_recipients.front()) +
                        ">; " + GetRfc822Date() + "\r\n";
    if (m_spfResult != 0) {
        bool denied = m_spfResult == 5 || m_spfResult == 6;
        trace += std::string("Received-SPF: ") + SpfWord(m_spfResult) + "(" + local + ": domain of " +
                 m_mailFrom + (denied ? " does not designate " : " designates ") + m_peerAddress +
                 " as permitted sender)\r\n\tclient-ip=" + m_peerAddress + "; envelope-from=<" + m_mailFrom +
                 ">; helo=" + m_heloName + ";\r\n";
    }
    m_headerBuffer.insert(0, trace);
    m_dataSize += static_cast<std::int64_t>(trace.size());
}

bool CSmtpSession::StoreInQueue(std::int64_t size, std::string& queueId) {
    std::string queueFolder = WithSmtpShared([](SmtpSharedState& s) { return s.queueFolder; });
    QueueMessageSource source;
    source.headerText = m_headerBuffer;
    source.bodyBuffer = m_dataBuffer;
    if (!m_spoolPath.empty()) {
        source.spoolPath = m_spoolPath;
        source.moveSpool = true;
    }
    QueueEnvelope envelope;
    envelope.mailFrom = m_mailFrom;
    envelope.authenticated = m_isAuthenticated;
    envelope.authUser = m_authUser;
    envelope.recipients = m_recipients;
    bool stored = ::StoreInQueue(
        queueFolder, source, static_cast<uint64_t>(size), envelope,
        [](const std::string& domain) { return IsLocalDomain(domain); }, queueId,
        DeliveryContext::Immediate());
    // The spool is the queued msg file now (or gone with a failed store).
    if (source.moveSpool)
        m_spoolPath.clear();
    return stored;
}
