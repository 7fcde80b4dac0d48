#include "xmldbcom/xmlparse.h"

#include "common/accounts/ntlm.h"
#include "common/charconv.h"
#include "common/dispatch/caller.h"
#include "xmldbcom/certcreate.h"
#include "xmldbcom/codecs.h"

namespace {

using Args = std::vector<CVariant>;
using Fn = std::function<CVariant(CDispatchObject&, const Args&)>;

CXmlParse& Self(CDispatchObject& object) {
    return static_cast<CXmlParse&>(object);
}

CXmlDoc& Doc(CDispatchObject& object) {
    return Self(object).Doc();
}

CVariant Long(bool ok) {
    return CVariant::I4(ok ? 1 : 0);
}

CVariant Text(std::string_view utf8) {
    return Utf8Result(utf8);
}

DispParam T(const char* name, bool secret = false) {
    return {name, VtBstr, secret};
}

// A method on the document: no arguments, one or two texts.
DispMethod Nav(const char* name, int id, VarType result, Fn call, std::vector<DispParam> params = {}) {
    return {name, id, std::move(params), result, DispAccess::Open, -1, std::move(call)};
}

// A codec: one text in, one text out.
DispMethod Codec(const char* name, int id, const char* param, std::u16string (*codec)(std::u16string_view)) {
    return Nav(name, id, VtBstr,
               [codec](CDispatchObject&, const Args& a) { return CVariant::Text(codec(a[0].text)); },
               {T(param)});
}

std::vector<DispMethod> BuildMethods() {
    auto attrib = [](CDispatchObject& o, const Args& a) {
        return Long(Doc(o).SetAttrib(ArgUtf8(a, 0), ArgUtf8(a, 1)));
    };
    auto childAttrib = [](CDispatchObject& o, const Args& a) {
        return Long(Doc(o).SetChildAttrib(ArgUtf8(a, 0), ArgUtf8(a, 1)));
    };
    std::vector<DispParam> nameValue = {T("pstrName"), T("pstrValue")};
    std::vector<DispParam> attribValue = {T("pstrAttrib"), T("pstrValue")};
    return {
        Nav("AddAttrib", 1, VtI4, attrib, attribValue),
        Nav("AddChildAttrib", 2, VtI4, childAttrib, attribValue),
        Nav(
            "AddChildElem", 3, VtI4,
            [](CDispatchObject& o, const Args& a) {
                return Long(Doc(o).AddElemEx(ArgUtf8(a, 0), ArgUtf8(a, 1), CXmlDoc::AddAsChild));
            },
            nameValue),
        Nav("AddChildSubDoc", 4, VtI4,
            [](CDispatchObject& o, const Args& a) {
                return Long(Doc(o).AddSubDocEx(ArgUtf8(a, 0), CXmlDoc::AddAsChild));
            },
            {T("pstrSubDoc")}),
        Nav(
            "AddElem", 5, VtI4,
            [](CDispatchObject& o, const Args& a) {
                return Long(Doc(o).AddElemEx(ArgUtf8(a, 0), ArgUtf8(a, 1), 0));
            },
            nameValue),
        Nav("FindChildElem", 6, VtI4,
            [](CDispatchObject& o, const Args& a) { return Long(Doc(o).FindChildElem(ArgUtf8(a, 0))); },
            {T("pstrName")}),
        Nav("FindElem", 7, VtI4,
            [](CDispatchObject& o, const Args& a) { return Long(Doc(o).FindElem(ArgUtf8(a, 0))); },
            {T("pstrName")}),
        Nav("GetAttribName", 8, VtBstr,
            [](CDispatchObject& o, const Args& a) { return Text(Doc(o).GetAttribName(ArgInt(a, 0))); },
            {{"n", VtInt}}),
        Nav("GetChildSubDoc", 9, VtBstr,
            [](CDispatchObject& o, const Args&) { return Text(Doc(o).GetSubDocAt(Doc(o).GetChildPos())); }),
        Nav(
            "InsertChildElem", 11, VtI4,
            [](CDispatchObject& o, const Args& a) {
                return Long(
                    Doc(o).AddElemEx(ArgUtf8(a, 0), ArgUtf8(a, 1), CXmlDoc::AddAsChild | CXmlDoc::AddBefore));
            },
            nameValue),
        Nav("InsertChildSubDoc", 12, VtI4,
            [](CDispatchObject& o, const Args& a) {
                return Long(Doc(o).AddSubDocEx(ArgUtf8(a, 0), CXmlDoc::AddAsChild | CXmlDoc::AddBefore));
            },
            {T("pstrSubDoc")}),
        Nav("IntoElem", 13, VtI4, [](CDispatchObject& o, const Args&) { return Long(Doc(o).IntoElem()); }),
        Nav("OutOfElem", 14, VtI4, [](CDispatchObject& o, const Args&) { return Long(Doc(o).OutOfElem()); }),
        Nav("RemoveChildElem", 15, VtI4,
            [](CDispatchObject& o, const Args&) { return Long(Doc(o).RemoveChildElem()); }),
        Nav("RemoveElem", 16, VtI4,
            [](CDispatchObject& o, const Args&) { return Long(Doc(o).RemoveElem()); }),
        Nav("ResetPos", 17, VtEmpty,
            [](CDispatchObject& o, const Args&) {
                Doc(o).ResetPos();
                return CVariant{};
            }),
        Nav("RestorePos", 18, VtI4,
            [](CDispatchObject& o, const Args& a) { return Long(Doc(o).RestorePos(ArgUtf8(a, 0))); },
            {T("pstrPosName")}),
        Nav("SavePos", 19, VtI4,
            [](CDispatchObject& o, const Args& a) { return Long(Doc(o).SavePos(ArgUtf8(a, 0))); },
            {T("pstrPosName")}),
        Nav("SetAttrib", 20, VtI4, attrib, attribValue),
        Nav("SetChildAttrib", 21, VtI4, childAttrib, attribValue),
        Nav("SetDoc", 22, VtI4,
            [](CDispatchObject& o, const Args& a) { return Long(Doc(o).SetDoc(ArgUtf8(a, 0))); },
            {T("pstrDoc")}),
        Nav("ResetChildPos", 23, VtEmpty,
            [](CDispatchObject& o, const Args&) {
                Doc(o).ResetChildPos();
                return CVariant{};
            }),
        Nav("GetTagName", 24, VtBstr,
            [](CDispatchObject& o, const Args&) { return Text(Doc(o).GetTagName()); }),
        Nav("GetChildTagName", 25, VtBstr,
            [](CDispatchObject& o, const Args&) { return Text(Doc(o).GetChildTagName()); }),
        Nav("GetData", 26, VtBstr, [](CDispatchObject& o, const Args&) { return Text(Doc(o).GetData()); }),
        Nav("GetChildData", 27, VtBstr,
            [](CDispatchObject& o, const Args&) { return Text(Doc(o).GetChildData()); }),
        Nav("GetAttrib", 28, VtBstr,
            [](CDispatchObject& o, const Args& a) { return Text(Doc(o).GetAttrib(ArgUtf8(a, 0))); },
            {T("pstrAttrib")}),
        Nav("GetChildAttrib", 29, VtBstr,
            [](CDispatchObject& o, const Args& a) { return Text(Doc(o).GetChildAttrib(ArgUtf8(a, 0))); },
            {T("pstrAttrib")}),
        Nav("SetData", 30, VtI4,
            [](CDispatchObject& o, const Args& a) { return Long(Doc(o).SetData(ArgUtf8(a, 0))); },
            {T("pstrData")}),
        Nav("SetChildData", 31, VtI4,
            [](CDispatchObject& o, const Args& a) { return Long(Doc(o).SetChildData(ArgUtf8(a, 0))); },
            {T("pstrData")}),
        Nav("GetDoc", 32, VtBstr, [](CDispatchObject& o, const Args&) { return Text(Doc(o).GetDoc()); }),
        {"ReadDB",
         33,
         {T("pstrFileName")},
         VtI4,
         DispAccess::SystemAdmin,
         -1,
         [](CDispatchObject& o, const Args& a) { return Long(Self(o).ReadDB(WideToAnsi(a[0].text))); }},
        {"WriteDB",
         34,
         {T("pstrFileName")},
         VtI4,
         DispAccess::SystemAdmin,
         -1,
         [](CDispatchObject& o, const Args& a) { return Long(Self(o).WriteDB(WideToAnsi(a[0].text))); }},
        Codec("UTF8Encode", 35, "strText", Utf8EncodeText),
        Codec("UTF8Decode", 36, "strEncode", Utf8DecodeText),
        Codec("UTF7Encode", 37, "strText", Utf7EncodeText),
        Codec("UTF7Decode", 38, "strEncode", Utf7DecodeText),
        Codec("Imap_UTF7Encode", 39, "strText", ImapUtf7EncodeText),
        Codec("Imap_UTF7Decode", 40, "strEncode", ImapUtf7DecodeText),
        Nav("ResetMainPos", 41, VtEmpty,
            [](CDispatchObject& o, const Args&) {
                Doc(o).ResetMainPos();
                return CVariant{};
            }),
        Codec("UCSEncode", 42, "strText", UcsEncodeText),
        Codec("UCSDecode", 43, "strEncode", UcsDecodeText),
        {"CreateCert",
         44,
         {T("pstrCert"), T("pstrKey"), T("pstrCertInfo")},
         VtI4,
         DispAccess::SystemAdmin,
         -1,
         [](CDispatchObject&, const Args& a) {
             return Long(CreateCertFromInfo(ArgUtf8(a, 0), ArgUtf8(a, 1), ArgUtf8(a, 2)));
         }},
        {"ExportPkcs12",
         45,
         {T("pstrCert"), T("pstrKey"), T("pstrOutFile"), T("pstrPwd", true)},
         VtI4,
         DispAccess::SystemAdmin,
         -1,
         [](CDispatchObject&, const Args& a) {
             return Long(WritePkcs12File(ArgUtf8(a, 0), ArgUtf8(a, 1), ArgUtf8(a, 2), ArgUtf8(a, 3)));
         }},
        Nav("NTAuthenticate", 46, VtI4,
            [](CDispatchObject& o, const Args& a) {
                return Long(Self(o).NTAuthenticate(ArgUtf8(a, 0), ArgUtf8(a, 1), ArgUtf8(a, 2)));
            },
            {T("bstrDomain"), T("bstrUser"), T("bstrPassword", true)}),
        Nav("InitControl", 47, VtEmpty,
            [](CDispatchObject&, const Args&) {
                LoadProgramFolderFromKeyStore(); // never the script's path
                return CVariant{};
            },
            {T("pstrProgPath")}),
    };
}

} // namespace

const std::vector<DispMethod>& CXmlParse::Methods() const {
    static const std::vector<DispMethod> methods = BuildMethods();
    return methods;
}

const DispModuleInfo& TobrelModule() {
    static const DispModuleInfo module = {
        .name = "Tobrel",
        .libId = "{E3DF4D1A-AB40-44AD-BD20-EF6B79CF88A9}",
        .libVersion = "1.0",
        .libLcid = "409",
        .libHelp = "Tobrel 1.0 Type Library",
        .iid = "{C0BB3C05-CCBF-4822-95AF-2C47739CFEB1}",
        .interfaceName = "IXmlParse",
        .interfaceHelp = "IXmlParse Interface",
        .classes = {{
            .clsid = "{682FD0DB-2F97-464B-985F-3DCDD4919C8D}",
            .progId = "Tobrel.XmlParse1.1",
            .versionIndependentProgId = "Tobrel.XmlParse1",
            .description = "XmlParse Class",
            .threadingModel = "Apartment",
            .programmable = true,
            .create = [] { return std::make_unique<CXmlParse>(); },
        }},
    };
    return module;
}

bool CXmlParse::NTAuthenticate(const std::string& domain, const std::string& user,
                               const std::string& password) {
    std::string account = "nt:" + domain + "\\" + user;
    if (user.empty() || password.empty() || LoginThrottle::IsBlocked(account))
        return false;
    if (!SspiCheckPassword(domain.c_str(), user.c_str(), password.c_str())) {
        LoginThrottle::Failed(account);
        return false;
    }
    LoginThrottle::Succeeded(account);
    return true;
}
