#include "server/sms/smsgateway.h"

#include <curl/curl.h>

#include <memory>

#include "common/branding.h"
#include "common/configfile.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "server/foundation/serverstate.h"
#include "server/sms/serialport.h"
#include "server/sms/vexoqueue.h"
#include "server/sms/vexoqueuethread.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ToLower(text.substr(0, prefix.size())) == prefix;
}

// The request split into its line, headers and body.
struct GatewayRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::string> headers;
    std::string body;
};

bool ParseRequest(const std::string& text, GatewayRequest& out) {
    size_t headEnd = text.find("\r\n\r\n");
    std::string head = text.substr(0, headEnd);
    out.body = headEnd == std::string::npos ? std::string() : text.substr(headEnd + 4);
    auto lines = SplitString(head, "\r\n");
    if (lines.empty())
        return false;
    auto words = SplitString(lines[0], " ", true);
    if (words.size() < 2)
        return false;
    out.method = words[0];
    out.target = words[1];
    out.version = words.size() > 2 ? words[2] : "HTTP/1.1";
    for (size_t i = 1; i < lines.size(); ++i)
        if (!lines[i].empty())
            out.headers.push_back(lines[i]);
    return true;
}

size_t DiscardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

char HexDigitUpper(unsigned value) {
    return "0123456789ABCDEF"[value & 0xF];
}

std::string UrlEncode(std::string_view text) {
    std::string out;
    bool trail = false; // the byte after a lead byte
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!trail && alnum) {
            out.push_back(ch);
            continue;
        }
        if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(HexDigitUpper(c >> 4));
            out.push_back(HexDigitUpper(c));
        }
        trail = trail ? false : c >= 0x80;
    }
    return out;
}

std::string FillGatewayTemplate(std::string_view gateway, std::string_view sendTo, std::string_view user,
                                std::string_view password, std::string_view message) {
    auto path = SafeJoin(GetProgramFolder() / "sms", std::string(gateway) + ".tpl");
    if (!path)
        return {};
    std::string text = ReadFileText(*path);
    if (text.empty())
        return {};
    text = ReplaceAll(text, "#msg#", UrlEncode(message));
    text = ReplaceAll(text, "#sendto#", UrlEncode(sendTo));
    text = ReplaceAll(text, "#user#", UrlEncode(user));
    text = ReplaceAll(text, "#passwd#", UrlEncode(password));
    size_t headEnd = text.find("\r\n\r\n");
    size_t length = headEnd == std::string::npos ? 0 : text.size() - headEnd - 4;
    // Counted before the replacement: a #length# in the body counts as its
    // eight characters.
    return ReplaceAll(text, "#length#", std::to_string(length));
}

bool SendSmsByHttpGateway(std::string_view gateway, std::string_view host, int port, std::string_view sendTo,
                          std::string_view user, std::string_view password, std::string_view message) {
    const std::string text = FillGatewayTemplate(gateway, sendTo, user, password, message);
    GatewayRequest request;
    if (text.empty() || !ParseRequest(text, request))
        return false;
    std::string url;
    if (StartsWithNoCase(request.target, "http://") || StartsWithNoCase(request.target, "https://")) {
        url = request.target;
    } else {
        const std::string name(host);
        if (!IsValidDomainName(name) && !IsDottedIPv4(name))
            return false;
        url = "http://" + name + ":" + std::to_string(port == 0 ? 80 : port) +
              (request.target.empty() || request.target[0] != '/' ? "/" : "") + request.target;
    }

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return false;
    curl_slist* raw = nullptr;
    for (const std::string& header : request.headers)
        raw = curl_slist_append(raw, header.c_str());
    // curl would otherwise wait for a "100 Continue" on larger bodies.
    raw = curl_slist_append(raw, "Expect:");
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(raw);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, DiscardBody);
    if (request.version == "HTTP/1.0")
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    else
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    if (!request.body.empty() || ToUpper(request.method) == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
    }
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (curl_easy_perform(c) != CURLE_OK)
        return false;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299;
}

const SmsGatewayEntry* FindGatewayFor(const std::vector<SmsGatewayEntry>& gateways, std::string_view number) {
    for (const SmsGatewayEntry& gateway : gateways) {
        if (gateway.servicefor.empty())
            return &gateway;
        for (const std::string& prefix : SplitString(gateway.servicefor, ";", true))
            if (number.substr(0, prefix.size()) == prefix)
                return &gateway;
    }
    return nullptr;
}

std::string CutSmsText(const std::string& text, int limit) {
    if (limit <= 3 || text.size() <= static_cast<size_t>(limit))
        return text;
    // Back to the start of a character cut in two, so that the limit holds.
    size_t keep = static_cast<size_t>(limit - 3);
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    return text.substr(0, keep) + "...";
}

int SendTestSms(SmsTestOutcome* outcome) {
    const std::string text = ReplaceAll("It is a test message that come from %SYSTEMNAME%.", "%SYSTEMNAME%",
                                        ServerBranding().systemname);
    CSystemConfig config;
    SmsSettings sms;
    std::vector<SmsGatewayEntry> gateways;
    SmsModemSettings modem;
    if (!config.GetSmsSettings(sms) || !config.GetSmsGateways(gateways) || !config.GetSmsModem(modem))
        return -1;
    if (sms.usetype != 0) {
        const std::string message = CutSmsText(text, modem.length == 0 ? 70 : modem.length);
        if (!StoreSmsInQueue(GetServerNames().bounceMailAddress, sms.mobile, message))
            return 1;
        if (outcome) {
            CSerialPort port(MakeModemPortSettings(modem));
            outcome->queued = true;
            outcome->device = port.Settings().path;
            outcome->opened = port.Open();
            outcome->error = port.GetError();
        }
        return 0;
    }
    const SmsGatewayEntry* gateway = FindGatewayFor(gateways, sms.mobile);
    if (!gateway)
        return 1;
    const std::string message = CutSmsText(text, gateway->length == 0 ? 50 : gateway->length);
    return SendSmsByHttpGateway(gateway->isp, gateway->host, gateway->port, sms.mobile, gateway->user,
                                gateway->pass, message)
               ? 0
               : 1;
}
