// The GSM modem as the SMS queue uses it: probe, reset into PDU mode without
// new-message indications, and send one message as an SMS-SUBMIT PDU.
#pragma once

#include <string>
#include <string_view>

#include "server/sms/gsmmodem.h"

class CSmsModemDevice : public CGsmModem {
  public:
    explicit CSmsModemDevice(SerialPortSettings settings) : CGsmModem(std::move(settings)) {}

    // OK to AT (tried twice), AT+CGMI, AT+CMGD=?, AT+CMGF=?, AT+CMGL=?,
    // AT+CMGR=? and AT+CNMI=?, in this order.
    bool CheckDevice();
    // OK to AT, AT+CMGF=0 and AT+CNMI=0,0,0,0,0.
    bool ResetDevice();
    bool SetIndicationOff(bool off);
    // The PDU as hex text; false with error telling why it cannot be built.
    bool BuildPdu(std::string_view receiver, std::string_view content, std::string& hex, std::string& error);
    // True when the modem took the message. error: why not, when known.
    bool SendMessage(std::string_view receiver, std::string_view content, std::string& error);
};
