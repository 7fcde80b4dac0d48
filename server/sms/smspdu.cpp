#include "server/sms/smspdu.h"

#include <array>

#include "common/charconv.h"
#include "common/digests.h"
#include "server/sms/vexoqueue.h"

namespace {

// The default alphabet by septet value.
constexpr std::array<char16_t, 128> GsmBasic = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC', u'\u00F2',
    u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5', u'\u0394', u'_',
    u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8', u'\u03A3', u'\u0398', u'\u039E',
    0xFFFF,    u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9', u' ',      u'!',      u'"',      u'#',
    u'\u00A4', u'%',      u'&',      u'\'',     u'(',      u')',      u'*',      u'+',      u',',
    u'-',      u'.',      u'/',      u'0',      u'1',      u'2',      u'3',      u'4',      u'5',
    u'6',      u'7',      u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',
    u'?',      u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',      u'P',
    u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',      u'X',      u'Y',
    u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7', u'\u00BF', u'a',      u'b',
    u'c',      u'd',      u'e',      u'f',      u'g',      u'h',      u'i',      u'j',      u'k',
    u'l',      u'm',      u'n',      u'o',      u'p',      u'q',      u'r',      u's',      u't',
    u'u',      u'v',      u'w',      u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1',
    u'\u00FC', u'\u00E0',
};

// The extension table, reached through the escape septet 0x1B.
struct GsmExtension {
    char16_t character;
    std::uint8_t septet;
};
constexpr GsmExtension GsmExtended[] = {
    {u'\f', 0x0A}, {u'^', 0x14}, {u'{', 0x28}, {u'}', 0x29}, {u'\\', 0x2F},
    {u'[', 0x3C},  {u'~', 0x3D}, {u']', 0x3E}, {u'|', 0x40}, {u'\u20AC', 0x65},
};

} // namespace

bool EncodeGsmSeptets(std::u16string_view text, std::vector<std::uint8_t>& septets) {
    septets.clear();
    for (char16_t c : text) {
        bool found = false;
        for (size_t i = 0; i < GsmBasic.size() && !found; ++i) {
            if (GsmBasic[i] == c) {
                septets.push_back(static_cast<std::uint8_t>(i));
                found = true;
            }
        }
        for (const GsmExtension& e : GsmExtended) {
            if (!found && e.character == c) {
                septets.push_back(0x1B);
                septets.push_back(e.septet);
                found = true;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

bool IsSmsNumber(std::string_view text) {
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    if (text.size() < 2 || text.size() > MaxSmsNumberDigits)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void SmsPdu::SetReceiverNumber(std::string_view number) {
    destinationType = 0x81;
    if (!number.empty() && number[0] == '+') {
        destinationType = 0x91;
        number.remove_prefix(1);
    }
    for (char c : number)
        if (c < '0' || c > '9')
            throw CSmsError("smsc have not number character");
    if (number.size() > MaxSmsNumberDigits)
        throw CSmsError("invalid receiver telephone number");
    destination.assign((number.size() + 1) / 2, 0);
    for (size_t i = 0; i < number.size(); ++i) {
        auto digit = static_cast<std::uint8_t>(number[i] - '0');
        destination[i / 2] |= (i % 2 == 0) ? digit : static_cast<std::uint8_t>(digit << 4);
    }
    if (number.size() % 2 == 1)
        destination.back() |= 0xF0;
    destinationLength = static_cast<std::uint8_t>(number.size());
}

void SmsPdu::SetDataCoding(int coding) {
    dataCoding = static_cast<std::uint8_t>((dataCoding & ~0x0C) | ((coding & 3) << 2));
}

void SmsPdu::SetSevenBitText(const std::vector<std::uint8_t>& septets) {
    if (septets.empty())
        throw CSmsError("msg len invalid");
    if (septets.size() > MaxSmsSeptets)
        throw CSmsError("msg too long");
    // Septet k starts at bit 7k of the octet stream, least significant first.
    userData.assign((septets.size() * 7 + 7) / 8, 0);
    for (size_t k = 0; k < septets.size(); ++k) {
        unsigned value = septets[k] & 0x7F;
        size_t bit = k * 7;
        userData[bit / 8] |= static_cast<std::uint8_t>(value << (bit % 8));
        if (bit % 8 > 1)
            userData[bit / 8 + 1] |= static_cast<std::uint8_t>(value >> (8 - bit % 8));
    }
    userDataLength = static_cast<std::uint8_t>(septets.size());
    SetDataCoding(0);
}

void SmsPdu::SetUcs2Text(std::string_view littleEndian) {
    if (littleEndian.empty() || littleEndian.size() % 2 != 0)
        throw CSmsError("msg len invalid");
    if (littleEndian.size() > MaxSmsUcs2Octets)
        throw CSmsError("msg too long");
    userData.resize(littleEndian.size());
    for (size_t i = 0; i < littleEndian.size(); i += 2) {
        userData[i] = static_cast<std::uint8_t>(littleEndian[i + 1]);
        userData[i + 1] = static_cast<std::uint8_t>(littleEndian[i]);
    }
    userDataLength = static_cast<std::uint8_t>(littleEndian.size());
    SetDataCoding(2);
}

std::string SmsPdu::ToHex() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    auto put = [&](std::uint8_t octet) {
        hex.push_back(digits[octet >> 4]);
        hex.push_back(digits[octet & 0xF]);
    };
    put(serviceCentreLength);
    put(firstOctet);
    put(messageReference);
    if (destinationLength < 2)
        throw CSmsError("invalid receiver telephone number");
    put(destinationLength);
    put(destinationType);
    for (std::uint8_t octet : destination)
        put(octet);
    put(protocolIdentifier);
    put(dataCoding);
    put(validityPeriod);
    put(userDataLength);
    for (std::uint8_t octet : userData)
        put(octet);
    return hex;
}

SmsPdu BuildSmsPdu(std::string_view receiver, std::string_view content) {
    SmsPdu pdu;
    pdu.SetReceiverNumber(receiver);
    if (content.substr(0, VexoUcs2Marker.size()) == VexoUcs2Marker) {
        std::string bytes = DecodeBase64Buffer(content.substr(VexoUcs2Marker.size()));
        if (bytes.empty())
            throw CSmsError("msg empty");
        pdu.SetUcs2Text(bytes);
        return pdu;
    }
    if (content.empty())
        throw CSmsError("msg empty");
    std::u16string wide = AnsiToWide(content);
    std::vector<std::uint8_t> septets;
    if (EncodeGsmSeptets(wide, septets)) {
        pdu.SetSevenBitText(septets);
        return pdu;
    }
    std::string bytes;
    for (char16_t c : wide) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    pdu.SetUcs2Text(bytes);
    return pdu;
}
