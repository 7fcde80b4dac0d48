#include "video/videoupload.h"

#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <filesystem>
#include <memory>

#include "common/digests.h"
#include "common/strutil.h"

namespace {

constexpr int MaxAttempts = 3;

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

size_t CollectReply(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Streams preamble, file and trailer without holding the file in memory.
struct BodyReader {
    std::string preamble;
    std::string trailer;
    std::FILE* file = nullptr;
    std::uint64_t fileSize = 0;
    std::uint64_t at = 0;

    std::uint64_t Total() const { return preamble.size() + fileSize + trailer.size(); }

    size_t Read(char* out, size_t room) {
        size_t done = 0;
        while (done < room && at < Total()) {
            if (at < preamble.size()) {
                size_t n = std::min<size_t>(room - done, preamble.size() - at);
                std::copy_n(preamble.data() + at, n, out + done);
                done += n;
                at += n;
            } else if (at < preamble.size() + fileSize) {
                std::uint64_t left = preamble.size() + fileSize - at;
                size_t n = std::fread(out + done, 1, std::min<std::uint64_t>(room - done, left), file);
                if (n == 0)
                    return CURL_READFUNC_ABORT; // the file shrank while it was sent
                done += n;
                at += n;
            } else {
                std::uint64_t off = at - preamble.size() - fileSize;
                size_t n = std::min<size_t>(room - done, trailer.size() - off);
                std::copy_n(trailer.data() + off, n, out + done);
                done += n;
                at += n;
            }
        }
        return done;
    }
    static size_t Callback(char* out, size_t size, size_t count, void* self) {
        return static_cast<BodyReader*>(self)->Read(out, size * count);
    }
};

Easy NewRequest(const UploadRequest& r, const std::string& url, curl_slist* headers, std::string* reply) {
    Easy curl(curl_easy_init());
    if (!curl)
        return curl;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "POSTer");
    curl_easy_setopt(c, CURLOPT_PROXY, r.proxy.c_str()); // "" also keeps proxies of the environment out
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectReply);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, reply);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, r.ssl ? "https" : "http");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!r.userName.empty() && !r.password.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, r.userName.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, r.password.c_str());
    }
    return curl;
}

bool Transient(CURLcode code) {
    return code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING;
}

} // namespace

HostAndPort SplitHostProperty(const std::string& value, bool ssl) {
    HostAndPort out;
    int fallback = ssl ? 443 : 80;
    size_t colon = value.find(':');
    if (colon == std::string::npos) {
        out.host = value;
        out.port = fallback;
        return out;
    }
    out.host = value.substr(0, colon);
    out.hadPort = true;
    long port = std::strtol(value.c_str() + colon + 1, nullptr, 10);
    port = static_cast<long>(static_cast<std::uint16_t>(port));
    out.port = port == 0 ? fallback : static_cast<int>(port);
    return out;
}

std::string UploadPreamble(const std::string& boundary, const std::string& fileName) {
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"LocalFileName\"; filename=\"" +
           fileName + "\"\r\n" + "Content-Type: text/html\r\n" + "\r\n";
}

std::string UploadTrailer(const std::string& boundary, const std::string& sid) {
    return "\r\n--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"SID\"\r\n" + "\r\n" + sid +
           "\r\n" + "--" + boundary + "--\r\n";
}

bool IsHostAllowed(const std::vector<std::string>& allowed, const std::string& host) {
    if (host.empty())
        return false;
    for (const auto& name : allowed)
        if (ToLower(name) == ToLower(host))
            return true;
    return false;
}

UploadResult PostRecording(const UploadRequest& r) {
    static CurlGlobal global;
    UploadResult out;
    if (!r.userName.empty() && !r.password.empty() && !r.ssl) {
        out.error = "credentials are sent over HTTPS only";
        return out;
    }
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(r.filePath, ec);
    std::string path = r.acceptor.empty() || r.acceptor[0] != '/' ? "/" + r.acceptor : r.acceptor;
    std::string hostPart = r.host.find(':') != std::string::npos ? "[" + r.host + "]" : r.host;
    std::string url =
        std::string(r.ssl ? "https://" : "http://") + hostPart + ":" + std::to_string(r.port) + path;

    // The probe: no body; anything but 200 (a wrong password, a redirect) stops here.
    std::string probeReply;
    List probeHeaders(curl_slist_append(nullptr, "Accept: */*"));
    curl_slist_append(probeHeaders.get(), "Cache-Control: no-cache");
    curl_slist_append(probeHeaders.get(), "Content-Type:");
    curl_slist_append(probeHeaders.get(), "Expect:");
    Easy probe = NewRequest(r, url, probeHeaders.get(), &probeReply);
    if (!probe) {
        out.error = "no HTTP client";
        return out;
    }
    curl_easy_setopt(probe.get(), CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(probe.get(), CURLOPT_POSTFIELDSIZE, 0L);
    CURLcode code = curl_easy_perform(probe.get());
    long status = 0;
    curl_easy_getinfo(probe.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200) {
        out.error = code != CURLE_OK ? curl_easy_strerror(code) : "probe answered " + std::to_string(status);
        return out;
    }
    probe.reset();

    if (ec || size == 0) {
        out.error = "no recording to send";
        return out;
    }
    out.boundary = NewUuidText();
    if (out.boundary.empty()) {
        out.error = "no random numbers";
        return out;
    }
    BodyReader body;
    body.preamble = UploadPreamble(out.boundary, std::filesystem::path(r.filePath).filename().string());
    body.trailer = UploadTrailer(out.boundary, r.saveAsFile);
    body.fileSize = size;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(r.filePath.c_str(), "rb"), std::fclose);
    if (!file) {
        out.error = "the recording cannot be read";
        return out;
    }
    body.file = file.get();
    std::string contentType = "Content-Type: multipart/form-data, boundary=" + out.boundary;
    List headers(curl_slist_append(nullptr, "Accept: */*"));
    curl_slist_append(headers.get(), "Cache-Control: no-cache");
    curl_slist_append(headers.get(), contentType.c_str());
    curl_slist_append(headers.get(), "Expect:");
    for (int attempt = 1; attempt <= MaxAttempts; ++attempt) {
        std::string reply;
        body.at = 0;
        std::rewind(body.file);
        Easy upload = NewRequest(r, url, headers.get(), &reply);
        if (!upload)
            break;
        curl_easy_setopt(upload.get(), CURLOPT_READFUNCTION, BodyReader::Callback);
        curl_easy_setopt(upload.get(), CURLOPT_READDATA, &body);
        curl_easy_setopt(upload.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.Total()));
        code = curl_easy_perform(upload.get());
        status = 0;
        curl_easy_getinfo(upload.get(), CURLINFO_RESPONSE_CODE, &status);
        if (code == CURLE_OK) {
            out.response = reply;
            if (status >= 200 && status < 300) {
                out.result = 0;
                out.error.clear();
            } else {
                out.error = "upload answered " + std::to_string(status);
            }
            return out;
        }
        out.error = curl_easy_strerror(code);
        if (!Transient(code))
            break;
    }
    return out;
}
