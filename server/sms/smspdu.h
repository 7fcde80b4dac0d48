// One SMS-SUBMIT PDU (GSM 03.40) as a modem takes it with AT+CMGS in PDU
// mode, and the GSM 7-bit default alphabet (GSM 03.38).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What building a PDU fails with; the text names the reason.
class CSmsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Most a single message carries: septets of 7-bit text, octets of UCS2 text.
constexpr size_t MaxSmsSeptets = 160;
constexpr size_t MaxSmsUcs2Octets = 140;
// Most digits of a receiver address.
constexpr size_t MaxSmsNumberDigits = 20;

// The septets of a text in the GSM default alphabet and its extension table
// (a character of the extension table takes two septets). False when a
// character is in neither: such a text goes as UCS2.
bool EncodeGsmSeptets(std::u16string_view text, std::vector<std::uint8_t>& septets);

// Whether text is a receiver number: 2 to MaxSmsNumberDigits digits with an
// optional leading '+'.
bool IsSmsNumber(std::string_view text);

struct SmsPdu {
    std::uint8_t serviceCentreLength = 0; // 0: the modem's stored centre
    std::uint8_t firstOctet = 0x11;       // SMS-SUBMIT, relative validity period
    std::uint8_t messageReference = 0;
    std::uint8_t destinationLength = 0;    // digits
    std::uint8_t destinationType = 0x81;   // 0x91 international, 0x81 unknown
    std::vector<std::uint8_t> destination; // semi-octets
    std::uint8_t protocolIdentifier = 0;
    std::uint8_t dataCoding = 0;        // 0 default alphabet, 8 UCS2
    std::uint8_t validityPeriod = 0xA7; // 24 hours
    std::uint8_t userDataLength = 0;    // septets or octets
    std::vector<std::uint8_t> userData; // packed septets or UCS2 octets

    // Digits with an optional '+', which makes the number international.
    // Throws "smsc have not number character" for anything else.
    void SetReceiverNumber(std::string_view number);
    // 0 default alphabet, 1 8-bit data, 2 UCS2 (bits 2 and 3 of the scheme).
    void SetDataCoding(int coding);
    // Septets of the default alphabet (values 0 to 127).
    void SetSevenBitText(const std::vector<std::uint8_t>& septets);
    // UTF-16 little-endian bytes, sent big-endian.
    void SetUcs2Text(std::string_view littleEndian);
    // Upper-case hex of the whole PDU.
    std::string ToHex() const;
};

// The PDU of a queued message: content "{UCS2}" + base64 goes as UCS2; any
// other content is text in the ANSI code page, sent in the 7-bit alphabet
// when every character has a place in it and as UCS2 otherwise. Throws
// CSmsError: "msg empty", "msg len invalid", "msg too long",
// "smsc have not number character", "invalid receiver telephone number".
SmsPdu BuildSmsPdu(std::string_view receiver, std::string_view content);
