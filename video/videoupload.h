#pragma once
// The upload of a recording to the webmail server: a probe request, then the
// file and the "SID" field as a multipart form, over HTTP or HTTPS.

#include <cstdint>
#include <string>
#include <vector>

struct UploadRequest {
    std::string host; // the host name (without a port)
    int port = 80;
    std::string acceptor; // the object path of the request
    bool ssl = false;
    std::string proxy; // empty: direct
    std::string userName;
    std::string password;
    std::string saveAsFile; // sent as "SID"
    std::string filePath;   // the recording
};

struct UploadResult {
    int result = -1; // 0 success, -1 failure
    std::string response;
    std::string boundary;
    std::string error; // why it failed, for the owner's eyes (never holds the password)
};

// "host:port" as the Host property holds it: the host and the port (the
// default where none or 0 is given; the number at the start of the text after
// the colon, taken modulo 65536).
struct HostAndPort {
    std::string host;
    int port = 0;
    bool hadPort = false;
};
HostAndPort SplitHostProperty(const std::string& value, bool ssl);

// The multipart pieces around the file's bytes.
std::string UploadPreamble(const std::string& boundary, const std::string& fileName);
std::string UploadTrailer(const std::string& boundary, const std::string& sid);

// Host names may compare without letter case; an empty list allows nothing.
bool IsHostAllowed(const std::vector<std::string>& allowed, const std::string& host);

// Runs the probe and the upload; success needs a 200 probe and a 2xx answer
// to the upload.
UploadResult PostRecording(const UploadRequest& request);
