// Parsing, walking and saving a userauth.cfg-sized document with CXmlDoc.

#include "common/xmldoc.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kUsers = 10000;

// The keys of a user item, in the order a new item is written.
const char* const kTextKeys[] = {
    "fullname",         "description", "extdomainlist", "forwardaddr", "homeaddress", "homephone", "mobile",
    "organizationunit", "jobtitle",    "office",        "officephone", "pwdquestion", "pwdanswer"};
const char* const kIntKeys[] = {"authtype",
                                "accountstatus",
                                "remotecontrol",
                                "sendcontrol",
                                "recvcontrol",
                                "allowalldomain",
                                "mailquota",
                                "mailtotallimit",
                                "warninglimit",
                                "autoreplystatus",
                                "savecopy",
                                "lastvisittime",
                                "publicinfo",
                                "mailnotifystatus",
                                "usedmailquota",
                                "usedmailtotallimit",
                                "pop3control",
                                "imapcontrol",
                                "webmailcontrol",
                                "netstorecontrol",
                                "calendarcontrol",
                                "notebookcontrol",
                                "chgpassword",
                                "externalpop3",
                                "createtime",
                                "expiretime",
                                "netstorequota",
                                "netstoretotallimit",
                                "usednetstorequota",
                                "usednetstoretotallimit",
                                "spamassassin",
                                "publiccontact",
                                "modifyuserinfo",
                                "autoforward",
                                "autoreply",
                                "smsnotify",
                                "sendsms"};

void AddUserItem(CXmlDoc& doc, int i) {
    doc.AddChildElem("item");
    doc.IntoElem();
    doc.AddChildElem("name", "user" + std::to_string(i));
    doc.AddChildElem("domain", i % 3 ? "example.org" : "");
    doc.AddChildElem("password", "{md5}5f4dcc3b5aa765d61d8327deb882cf99");
    for (const char* key : kTextKeys)
        doc.AddChildElem(key, std::string(key) == "description" ? "{BASE64}aGVsbG8gd29ybGQ=" : "");
    for (const char* key : kIntKeys)
        doc.AddElemExInt(key, i % 7, CXmlDoc::AddAsChild);
    doc.OutOfElem();
}

CXmlDoc BuildUserAuth(int users) {
    CXmlDoc doc;
    doc.SetDoc("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<database>\r\n<user>\r\n</user>\r\n"
               "<useralias>\r\n</useralias>\r\n</database>\r\n");
    doc.FindElem("database");
    doc.FindChildElem("user");
    doc.IntoElem();
    for (int i = 0; i < users; ++i)
        AddUserItem(doc, i);
    return doc;
}

const std::string& UserAuthText() {
    static const std::string text = BuildUserAuth(kUsers).GetDoc();
    return text;
}

void BM_ParseUserAuth(benchmark::State& state) {
    const std::string& text = UserAuthText();
    for (auto _ : state) {
        CXmlDoc doc;
        benchmark::DoNotOptimize(doc.SetDoc(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseUserAuth)->Unit(benchmark::kMillisecond);

void BM_SaveUserAuth(benchmark::State& state) {
    CXmlDoc doc;
    doc.SetDoc(UserAuthText());
    std::filesystem::path path = std::filesystem::temp_directory_path() / "xmldoc_bench_userauth.cfg";
    for (auto _ : state) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(doc.GetDoc().data(), static_cast<std::streamsize>(doc.GetDoc().size()));
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.GetDoc().size()));
}
BENCHMARK(BM_SaveUserAuth)->Unit(benchmark::kMillisecond);

// Find the last user by name and change one value, as a lookup-and-modify does.
void BM_FindAndModifyLastUser(benchmark::State& state) {
    CXmlDoc doc;
    doc.SetDoc(UserAuthText());
    const std::string wanted = "user" + std::to_string(kUsers - 1);
    int64_t n = 0;
    for (auto _ : state) {
        doc.ResetPos();
        doc.FindElem("database");
        doc.FindChildElem("user");
        doc.IntoElem();
        while (doc.FindChildElem("item")) {
            doc.IntoElem();
            bool hit = doc.FindChildElem("name") && doc.GetChildData() == wanted;
            if (hit) {
                doc.ResetChildPos();
                doc.FindChildElem("mailquota");
                doc.SetChildData(std::to_string(++n));
            }
            doc.OutOfElem();
            if (hit)
                break;
        }
    }
}
BENCHMARK(BM_FindAndModifyLastUser)->Unit(benchmark::kMillisecond);

// Load the store, append one user item and take the text to save, as adding an account does.
void BM_LoadAddUserSave(benchmark::State& state) {
    const std::string& text = UserAuthText();
    for (auto _ : state) {
        CXmlDoc doc;
        doc.SetDoc(text);
        doc.FindElem("database");
        doc.FindChildElem("user");
        doc.IntoElem();
        AddUserItem(doc, kUsers);
        benchmark::DoNotOptimize(doc.GetDoc().size());
    }
}
BENCHMARK(BM_LoadAddUserSave)->Unit(benchmark::kMillisecond);

// Taking a copy of the loaded store, as every store object does on load, and reading from it.
void BM_CopyUserAuth(benchmark::State& state) {
    CXmlDoc shared;
    shared.SetDoc(UserAuthText());
    for (auto _ : state) {
        CXmlDoc doc(shared);
        doc.FindElem("database");
        benchmark::DoNotOptimize(doc.FindChildElem("user"));
    }
}
BENCHMARK(BM_CopyUserAuth)->Unit(benchmark::kMicrosecond);

// The first change of a copy takes its own text and index: one value of the first user.
void BM_CopyAndEditUserAuth(benchmark::State& state) {
    CXmlDoc shared;
    shared.SetDoc(UserAuthText());
    shared.FindElem("database");
    shared.FindChildElem("user");
    shared.IntoElem();
    shared.FindChildElem("item");
    shared.IntoElem();
    shared.FindChildElem("mailquota");
    for (auto _ : state) {
        CXmlDoc doc(shared);
        benchmark::DoNotOptimize(doc.SetChildData("1"));
    }
}
BENCHMARK(BM_CopyAndEditUserAuth)->Unit(benchmark::kMillisecond);

void BM_BuildUserAuth(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildUserAuth(kUsers).GetDoc().size());
}
BENCHMARK(BM_BuildUserAuth)->Unit(benchmark::kMillisecond);

} // namespace
