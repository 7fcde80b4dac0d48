#include "server/sms/gsmmodem.h"

namespace {

bool EndsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void StripLineEnds(std::string& text) {
    size_t start = text.find_first_not_of("\r\n");
    size_t end = text.find_last_not_of("\r\n");
    text = start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

// Whether the text ends with an error result: "ERROR", or a message service
// or equipment error, which ends a command at once. cut: where that line's
// CR LF begins.
bool FinalErrorAt(const std::string& text, size_t& cut) {
    if (EndsWith(text, "\r\nERROR\r\n")) {
        cut = text.size() - 9;
        return true;
    }
    if (text.size() < 4 || !EndsWith(text, "\r\n"))
        return false;
    size_t lineStart = text.rfind("\r\n", text.size() - 3);
    if (lineStart == std::string::npos)
        return false;
    if (text.compare(lineStart + 2, 10, "+CMS ERROR") != 0 &&
        text.compare(lineStart + 2, 10, "+CME ERROR") != 0)
        return false;
    cut = lineStart;
    return true;
}

} // namespace

bool CGsmModem::Open() {
    m_opened = CSerialPort::Open();
    return m_opened;
}

bool CGsmModem::Close() {
    if (m_opened && CSerialPort::Close())
        m_opened = false;
    return !m_opened;
}

bool CGsmModem::SendCommand() {
    try {
        return Write(m_command.data(), m_command.size());
    } catch (const CSerialError&) {
        return false;
    }
}

bool CGsmModem::Collect(bool stripEcho,
                        Ending (*done)(const std::string& text, std::string_view ending, size_t& cut),
                        std::string_view ending) {
    m_lastResult = false;
    m_answer.clear();
    m_resultLine.clear();
    std::string text;
    int timeouts = 0;
    size_t cut = 0;
    for (;;) {
        char chunk[1024];
        try {
            int n = Read(chunk, sizeof chunk - 1);
            chunk[n] = '\0';
            text.append(chunk); // up to the first zero byte of the chunk
        } catch (const CSerialError& e) {
            if (std::string_view(e.what()) != "timeout" || ++timeouts >= 3)
                return false;
        }
        Ending found = done(text, ending, cut);
        if (found != Ending::None) {
            m_lastResult = found == Ending::Ok;
            break;
        }
    }
    m_answer = text.substr(0, cut);
    m_resultLine = text.substr(cut);
    StripLineEnds(m_resultLine);
    if (stripEcho && m_answer.compare(0, m_command.size(), m_command) == 0)
        m_answer.erase(0, m_command.size());
    return true;
}

bool CGsmModem::ReadUntil(std::string_view ending, bool stripEcho) {
    return Collect(
        stripEcho,
        [](const std::string& text, std::string_view end, size_t& cut) {
            if (end.empty() || EndsWith(text, end)) {
                cut = text.size() - end.size();
                return Ending::Ok;
            }
            // A modem that refuses the command sends its error instead.
            if (FinalErrorAt(text, cut))
                return Ending::Error;
            return Ending::None;
        },
        ending);
}

bool CGsmModem::WaitForResult(bool stripEcho) {
    return Collect(stripEcho,
                   [](const std::string& text, std::string_view, size_t& cut) {
                       if (text.size() < 6)
                           return Ending::None;
                       if (EndsWith(text, "\r\nOK\r\n")) {
                           cut = text.size() - 6;
                           return Ending::Ok;
                       }
                       if (FinalErrorAt(text, cut))
                           return Ending::Error;
                       return Ending::None;
                   },
                   {});
}

bool CGsmModem::Run(std::string_view text) {
    m_command = std::string(text) + m_lineEnd;
    m_lastResult = false;
    m_answer.clear();
    if (!SendCommand())
        return false;
    WaitForResult(true);
    return m_lastResult;
}

bool CGsmModem::Attention() {
    return Run("AT");
}

bool CGsmModem::GetManufacturer(std::string& out) {
    bool ok = Run("AT+CGMI");
    out = m_answer;
    StripLineEnds(out);
    return ok;
}

bool CGsmModem::TestMessageFormat() {
    return Run("AT+CMGF=?");
}

bool CGsmModem::SetMessageFormat(int format) {
    return Run("AT+CMGF=" + std::to_string(format));
}

bool CGsmModem::TestDeleteMessage() {
    return Run("AT+CMGD=?");
}

bool CGsmModem::TestNewMessageIndication() {
    return Run("AT+CNMI=?");
}

bool CGsmModem::SetNewMessageIndication(std::string_view values) {
    return Run("AT+CNMI=" + std::string(values));
}

bool CGsmModem::TestListMessages() {
    return Run("AT+CMGL=?");
}

bool CGsmModem::TestReadMessage() {
    return Run("AT+CMGR=?");
}

bool CGsmModem::SendPdu(std::string_view length, std::string_view pdu, std::string& out) {
    out.clear();
    m_command = "AT+CMGS=" + std::string(length) + m_lineEnd;
    if (!SendCommand())
        return false;
    bool prompted = ReadUntil("\r\n> ", true) && m_lastResult;
    out = m_answer;
    if (!prompted)
        return false;
    m_command = std::string(pdu) + '\x1A';
    if (!SendCommand())
        return false;
    WaitForResult(true);
    out += m_answer;
    return m_lastResult;
}
