#include "server/sms/smsmodemdevice.h"

#include "server/sms/smspdu.h"

bool CSmsModemDevice::CheckDevice() {
    if (!Attention() && !Attention())
        return false;
    std::string manufacturer;
    return GetManufacturer(manufacturer) && TestDeleteMessage() && TestMessageFormat() &&
           TestListMessages() && TestReadMessage() && TestNewMessageIndication();
}

bool CSmsModemDevice::ResetDevice() {
    return Attention() && SetMessageFormat(0) && SetIndicationOff(true);
}

bool CSmsModemDevice::SetIndicationOff(bool off) {
    return SetNewMessageIndication(off ? "0,0,0,0,0" : "0,1,0,0,0");
}

bool CSmsModemDevice::BuildPdu(std::string_view receiver, std::string_view content, std::string& hex,
                               std::string& error) {
    try {
        hex = BuildSmsPdu(receiver, content).ToHex();
        return true;
    } catch (const CSmsError& e) {
        error = e.what();
        return false;
    }
}

bool CSmsModemDevice::SendMessage(std::string_view receiver, std::string_view content, std::string& error) {
    std::string hex;
    if (!BuildPdu(receiver, content, hex, error))
        return false;
    // The length counts the octets after the one-octet service centre part.
    std::string answer;
    if (SendPdu(std::to_string(hex.size() / 2 - 1), hex, answer))
        return true;
    error = ResultLine().empty() ? "no answer" : ResultLine();
    return false;
}
