// The upload against a small HTTP server of the test on 127.0.0.1: what goes
// on the wire, and when the control counts it as sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/tempfolder.h"
#include "httpsink.h"
#include "video/videoupload.h"

namespace {

std::string Body(const std::string& request) {
    size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? "" : request.substr(end + 4);
}

UploadRequest Request(const TempFolder& folder, int port) {
    UploadRequest r;
    r.host = "127.0.0.1";
    r.port = port;
    r.acceptor = "/webmail/video.php";
    r.saveAsFile = "msg-7";
    r.filePath = (folder.Path() / "20261214010203.avi").string();
    return r;
}

} // namespace

TEST(VideoUpload, ProbeThenTheMultipartBodyByteForByte) {
    TempFolder folder;
    std::string file("RIFF\0\1\2\r\n--x\xff", 12);
    folder.Write("20261214010203.avi", file);
    CHttpSink sink({200});
    UploadResult result = PostRecording(Request(folder, sink.Port()));
    ASSERT_EQ(result.result, 0) << result.error;
    EXPECT_EQ(result.response, "stored as 42");
    auto requests = sink.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("POST /webmail/video.php HTTP/1.0\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("User-Agent: POSTer\r\n"), std::string::npos);
    EXPECT_EQ(Body(requests[0]), "") << "the probe carries no body";

    const std::string& B = result.boundary;
    ASSERT_EQ(B.size(), 36u);
    EXPECT_NE(requests[1].find("Content-Type: multipart/form-data, boundary=" + B + "\r\n"),
              std::string::npos)
        << requests[1];
    std::string expected =
        "--" + B + "\r\n" +
        "Content-Disposition: form-data; name=\"LocalFileName\"; filename=\"20261214010203.avi\"\r\n" +
        "Content-Type: text/html\r\n\r\n" + file + "\r\n--" + B + "\r\n" +
        "Content-Disposition: form-data; name=\"SID\"\r\n\r\nmsg-7\r\n--" + B + "--\r\n";
    EXPECT_EQ(Body(requests[1]), expected) << "only the file's base name goes into the form";
    EXPECT_EQ(UploadPreamble(B, std::string(40, 'p')).size(), 174u);
    EXPECT_EQ(UploadTrailer(B, "").size(), 132u);

    UploadResult again = PostRecording(Request(folder, sink.Port()));
    EXPECT_NE(again.boundary, result.boundary) << "each upload has a boundary of its own";
}

TEST(VideoUpload, OnlyA200ProbeAndA2xxUploadCountAsSent) {
    TempFolder folder;
    folder.Write("20261214010203.avi", "frames");
    {
        CHttpSink sink({401});
        EXPECT_EQ(PostRecording(Request(folder, sink.Port())).result, -1);
        EXPECT_EQ(sink.Requests().size(), 1u) << "no file after a refused probe";
    }
    {
        CHttpSink sink({200, 500});
        UploadResult r = PostRecording(Request(folder, sink.Port()));
        EXPECT_EQ(r.result, -1) << "an error page is no success";
        EXPECT_EQ(r.response, "<html>error page</html>");
    }
    {
        CHttpSink sink({200});
        UploadRequest r = Request(folder, sink.Port());
        r.filePath = (folder.Path() / "gone.avi").string();
        EXPECT_EQ(PostRecording(r).result, -1);
        EXPECT_EQ(sink.Requests().size(), 1u);
    }
}

TEST(VideoUpload, CredentialsNeverTravelInTheClear) {
    TempFolder folder;
    folder.Write("20261214010203.avi", "frames");
    CHttpSink sink({200});
    UploadRequest r = Request(folder, sink.Port());
    r.userName = "alice";
    r.password = "secret";
    UploadResult result = PostRecording(r);
    EXPECT_EQ(result.result, -1);
    EXPECT_TRUE(sink.Requests().empty());
    EXPECT_EQ(result.error.find("secret"), std::string::npos);
    // Over HTTPS the server's certificate is checked: this plain server fails the handshake.
    r.ssl = true;
    EXPECT_EQ(PostRecording(r).result, -1);
}

TEST(VideoUpload, HostPropertyAndAllowList) {
    struct Case {
        const char* value;
        bool ssl;
        const char* host;
        int port;
    } cases[] = {{"mail.example.org", false, "mail.example.org", 80},
                 {"mail.example.org", true, "mail.example.org", 443},
                 {"mail.example.org:8080", false, "mail.example.org", 8080},
                 {"mail.example.org:", false, "mail.example.org", 80},
                 {"mail.example.org:abc", true, "mail.example.org", 443},
                 {"mail.example.org: 81", false, "mail.example.org", 81},
                 {"mail.example.org:65617", false, "mail.example.org", 81},
                 {"mail.example.org:65536", false, "mail.example.org", 80}};
    for (const auto& c : cases) {
        HostAndPort hp = SplitHostProperty(c.value, c.ssl);
        EXPECT_EQ(hp.host, c.host) << c.value;
        EXPECT_EQ(hp.port, c.port) << c.value;
    }
    std::vector<std::string> allowed{"Mail.Example.org"};
    EXPECT_TRUE(IsHostAllowed(allowed, "mail.example.org"));
    EXPECT_FALSE(IsHostAllowed(allowed, "evil.example.net"));
    EXPECT_FALSE(IsHostAllowed(allowed, ""));
    EXPECT_FALSE(IsHostAllowed({}, "mail.example.org"));
}
