#include "admin/client/adminlogin.h"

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

void AdminLogout(const std::string& host, int port, const std::string& cryptKey) {
    // A server that is gone must not hold the closing window: about two seconds at most.
    SendAdminRequestBriefly(CAdminRequest("101").Bare(), host, port, cryptKey);
}
