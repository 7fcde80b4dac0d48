#include "admin/client/adminlogin.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "admin/client/adminclient.h"
#include "admin/client/adminrequest.h"
#include "admin/client/adminsettings.h"
#include "admin/client/admintransport.h"
#include "common/xmldoc.h"

AdminLoginResult AdminLogin(const std::string& host, int port, const std::string& user,
                            const std::string& password) {
    CAdminRequest request("100");
    request.Text("username", user).Text("password", password).Text("version", kAdminToolVersion);
    const std::string reply = SendAdminRequest(request.Full(), host, port);
    AdminLoginResult result;
    CXmlDoc doc;
    doc.SetDoc(reply);
    doc.ResetPos();
    if (!doc.FindElem("protocol") || !(doc.IntoElem(), doc.FindElem("result"))) {
        result.code = LoginNoReply;
        return result;
    }
    if (doc.GetData() != "success") {
        result.code = LoginRefused;
        result.text = doc.GetData();
        return result;
    }
    doc.ResetMainPos();
    while (doc.FindElem()) {
        const std::string tag = doc.GetTagName();
        if (tag == "cryptkey")
            result.cryptKey = doc.GetData();
        else if (tag == "usertype")
            result.userType = static_cast<int>(ParseReplyNumber(doc.GetData()));
        else if (tag == "adminrange")
            result.adminRange = doc.GetData();
    }
    if (result.cryptKey.empty())
        result.code = LoginNoSession;
    return result;
}

namespace {

struct PendingLogouts {
    std::mutex lock;
    std::condition_variable done;
    int count = 0;
};

// Never destroyed: a logout still running when the program ends must not meet a dead lock.
PendingLogouts& Pending() {
    static PendingLogouts* pending = new PendingLogouts;
    return *pending;
}

} // namespace

void AdminLogout(const std::string& host, int port, const std::string& cryptKey) {
    if (cryptKey.empty() || host.empty())
        return;
    const int target = port != 0 ? port : kDefaultAdminPort;
    const std::string envelope = BuildAdminEnvelope(CAdminRequest("101").Bare(), cryptKey);
    const std::string known = KnownAdminFingerprint(host, target);
    {
        std::lock_guard hold(Pending().lock);
        ++Pending().count;
    }
    std::thread([host, target, envelope, known] {
        // A certificate other than the one this connection trusted never gets the key.
        ExchangeAdminRequest(host, target, envelope, known, AdminExchangeOptions{});
        std::lock_guard hold(Pending().lock);
        --Pending().count;
        Pending().done.notify_all();
    }).detach();
}

bool WaitForAdminLogouts(std::chrono::milliseconds limit) {
    std::unique_lock hold(Pending().lock);
    return Pending().done.wait_for(hold, limit, [] { return Pending().count == 0; });
}
