// Sending a short message through an SMS web gateway: the administrator's
// template "sms/<isp>.tpl" in the program folder holds the whole HTTP request
// with the placeholders #msg#, #sendto#, #user#, #passwd# and #length#.
// Also the admin service's test message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/systemconfig.h"

// Letters and digits stay, a blank becomes '+', every other byte "%XX"; the
// byte after a lead byte of 0x80 or more is always percent-encoded.
std::string UrlEncode(std::string_view text);
char HexDigitUpper(unsigned value);

// The template with its placeholders filled (values URL-encoded) and
// #length# set to the body's length in bytes. "" when the template is
// missing or empty.
std::string FillGatewayTemplate(std::string_view gateway, std::string_view sendTo, std::string_view user,
                                std::string_view password, std::string_view message);

// Sends the filled template of gateway to host:port, or to the absolute URL
// of its request line (an https URL is verified against the system's
// certificate authorities and the host name). True when the gateway answered
// with a 2xx status. The filled request holds the gateway password and is
// never logged.
bool SendSmsByHttpGateway(std::string_view gateway, std::string_view host, int port, std::string_view sendTo,
                          std::string_view user, std::string_view password, std::string_view message);

// The first gateway whose servicefor is empty or holds a prefix of number;
// null when none serves it.
const SmsGatewayEntry* FindGatewayFor(const std::vector<SmsGatewayEntry>& gateways, std::string_view number);

// The text cut to limit bytes: its first limit - 3 bytes (no character cut
// in two) and "...", when it is longer.
std::string CutSmsText(const std::string& text, int limit);

// What became of a test message sent through the modem: it only waits in
// the queue, so the tool also learns whether the modem's device opens now.
struct SmsTestOutcome {
    bool queued = false;
    std::string device;
    bool opened = false;
    std::string error; // why the device did not open
};

// The test message to the administrator's number: 0 sent or queued,
// 1 failed (also when no gateway serves the number), -1 the settings could
// not be read.
int SendTestSms(SmsTestOutcome* outcome = nullptr);
