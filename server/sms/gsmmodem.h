// A GSM modem on a serial port, driven one AT command at a time: write the
// command, collect the answer up to its final result line, drop the echo.
#pragma once

#include <string>
#include <string_view>

#include "server/sms/serialport.h"

class CGsmModem : public CSerialPort {
  public:
    explicit CGsmModem(SerialPortSettings settings) : CSerialPort(std::move(settings)) {}

    bool Open();
    // True when the port is closed afterwards.
    bool Close();

    // Each sends its command and waits for the final result; true only when
    // the modem answered OK.
    bool Attention();
    bool GetManufacturer(std::string& out);
    bool TestMessageFormat();
    bool SetMessageFormat(int format);
    bool TestDeleteMessage();
    bool TestNewMessageIndication();
    bool SetNewMessageIndication(std::string_view values);
    bool TestListMessages();
    bool TestReadMessage();
    // AT+CMGS=length, then at the modem's "> " prompt the PDU and Ctrl-Z.
    // Without a prompt the PDU is not sent. out: both answers.
    bool SendPdu(std::string_view length, std::string_view pdu, std::string& out);

    const std::string& Answer() const { return m_answer; }
    // The final result line of the last command ("OK", "ERROR",
    // "+CMS ERROR: 500"); "" when none came.
    const std::string& ResultLine() const { return m_resultLine; }

  protected:
    // Writes the command text; false when the write failed.
    bool SendCommand();
    // Reads until the text ends with ending (after one read when ending is
    // empty). False when the wait ended by errors or three time-outs.
    bool ReadUntil(std::string_view ending, bool stripEcho);
    // Reads until a final result: OK (last result true), ERROR, or a
    // "+CMS ERROR" or "+CME ERROR" line (last result false). False when the
    // wait ended by errors or three time-outs.
    bool WaitForResult(bool stripEcho);
    // Sends text + line end and waits for its result.
    bool Run(std::string_view text);

    bool m_lastResult = false;
    std::string m_answer;
    std::string m_resultLine;
    std::string m_command;
    bool m_opened = false;
    const char* m_lineEnd = "\r";

  private:
    enum class Ending { None, Ok, Error };
    // Collects until done() says the text is complete.
    bool Collect(bool stripEcho,
                 Ending (*done)(const std::string& text, std::string_view ending, size_t& cut),
                 std::string_view ending);
};
