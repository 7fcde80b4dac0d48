// Set-ups kept as whole sections of their stores: the anti-virus set-up
// (system.cfg and antivirus.cfg), the SMS set-up (system.cfg beside the
// gateway presets of smssetup.cfg), and the order of the filter rules.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/strutil.h"
#include "common/systemconfig.h"
#include "platform/serialdevices.h"
#include "server/adminsvc/admincommandhandler.h"
#include "server/adminsvc/adminhandlers.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/foundation/logging.h"
#include "server/queue/content/antivirusconfig.h"
#include "server/queue/content/filterconfig.h"
#include "server/queue/content/viruscheck.h"
#include "server/queue/pass/queuesettings.h"
#include "server/sms/smsgateway.h"
#include "server/sms/smssetupconfig.h"

namespace {

const char* const DefaultAntiVirusSetup =
    "\r\n<antivirussetup>\r\n<active>0</active>\r\n<usetype>0</usetype>\r\n"
    "<nameapi></nameapi>\r\n<apidllpath></apidllpath>\r\n<name></name>\r\n"
    "<exepath></exepath>\r\n<commandline></commandline>\r\n<found></found>\r\n"
    "<notfound></notfound>\r\n<action>0</action>\r\n"
    "<attachfilefilter>0</attachfilefilter>\r\n<notifysender>1</notifysender>\r\n"
    "<notifypostmaster>1</notifypostmaster>\r\n"
    "<notifyreceiver>0</notifyreceiver>\r\n</antivirussetup>\r\n\r\n";
const char* const DefaultSmsSetup = "\r\n<smssetup>\r\n<active>0</active>\r\n<mobile></"
                                    "mobile>\r\n<allowlist></allowlist>\r\n</smssetup>\r\n\r\n";

// The gateway passwords 127.13 hides.
const std::initializer_list<const char*> SmsSecrets = {"pass"};

bool HasDatabase(CConfigFile& store) {
    CXmlDoc& doc = *store.GetDoc();
    doc.ResetPos();
    bool found = doc.FindElem("database");
    doc.ResetPos();
    return found;
}

// Removes database/<name> and adds the markup (when not empty) in its place
// at the end of database. The caller holds the file's lock.
void ReplaceSection(CConfigFile& store, const char* name, const std::string& markup) {
    CXmlDoc& doc = *store.GetDoc();
    doc.ResetPos();
    if (!doc.FindElem("database"))
        return;
    while (doc.FindChildElem(name)) {
        doc.RemoveChildElem();
        doc.ResetChildPos();
    }
    if (!markup.empty()) {
        while (doc.FindChildElem()) {
        }
        doc.AddChildSubDoc(markup);
    }
    doc.ResetPos();
}

// The section of system.cfg, written with its defaults first when missing.
bool SystemSection(const char* name, const char* defaults, std::string& markup) {
    CSystemConfig system;
    CConfigEdit edit(system.GetPath());
    system.Load(true);
    if (!HasDatabase(system)) {
        WriteLog(SystemLog, "Read system config file error!");
        return false;
    }
    markup = StoreSectionMarkup(system, name);
    if (!markup.empty())
        return true;
    ReplaceSection(system, name, defaults);
    markup = StoreSectionMarkup(system, name);
    return system.Save();
}

// prepare, when given, makes the markup to store from the stored section, under the same lock.
bool SaveSystemSection(const char* name, const std::string& markup,
                       const std::function<std::string(const std::string& stored)>& prepare = {}) {
    CSystemConfig system;
    CConfigEdit edit(system.GetPath());
    system.Load(true);
    if (!HasDatabase(system))
        return false;
    ReplaceSection(system, name, prepare ? prepare(StoreSectionMarkup(system, name)) : markup);
    return system.Save();
}

// Why the scanner the set-up names cannot be run: the server runs it
// directly, without a shell, so it must be an absolute path to a program file.
std::string ScannerPathProblem(const std::string& setupMarkup) {
    CXmlDoc setup;
    setup.SetDoc(setupMarkup);
    setup.ResetPos();
    if (!setup.FindElem() || !setup.FindChildElem("exepath"))
        return {};
    return ScannerProgramProblem(setup.GetChildData());
}

// The settings that decide whether a scan can be made at all.
bool SameScanner(const AntiVirusSettings& a, const AntiVirusSettings& b) {
    return a.active == b.active && a.extractattach == b.extractattach && a.waittimeout == b.waittimeout &&
           a.usetype == b.usetype && a.nameapi == b.nameapi && a.apidllpath == b.apidllpath &&
           a.exepath == b.exepath && a.commandline == b.commandline && a.found == b.found &&
           a.notfound == b.notfound;
}

// What the administrator is told when the command-line scanner used half or
// more of its wait on the small test message (or all of it): each call of
// clamscan loads its signatures before it reads a file, and every scan waits
// for the one before it. Empty when it was quick enough.
std::string SlowScannerText(const AntiVirusSettings& settings, const std::string& problem, double seconds) {
    if (settings.usetype == 1 || settings.usetype == 2)
        return {};
    int wait = ScanAllowance(settings.waittimeout, 0, 0, 0);
    bool timedOut = IsScanTimeOut(problem);
    if (!timedOut && (!problem.empty() || seconds * 2 < wait))
        return {};
    std::string what = timedOut ? "the " + problem + " on a small test message"
                                : "the anti-virus program used " +
                                      std::to_string(static_cast<int>(seconds + 0.5)) + " of the " +
                                      std::to_string(wait) + " seconds of its wait on a small test message";
    return what +
           ". Larger messages get more time, and more after each time-out, but until a scan finishes the "
           "message waits, and scans run one at a time. clamscan loads its signatures for every message: "
           "use /usr/bin/clamdscan with clamd, which keeps them loaded, or raise the wait.";
}

AntiVirusSettings StoredAntiVirusSettings() {
    AntiVirusSettings settings;
    CSystemConfig().GetAntiVirusSettings(settings);
    return settings;
}

} // namespace

std::string StoreSectionMarkup(CConfigFile& store, const char* name) {
    CXmlDoc& doc = *store.GetDoc();
    doc.ResetPos();
    std::string markup;
    if (doc.FindElem("database") && doc.FindChildElem(name))
        markup = doc.GetChildSubDoc();
    doc.ResetPos();
    return markup;
}

bool CAdminCommandHandler::GetAntiVirusSetup(CXmlDoc&, CXmlDoc& reply) {
    CAntivirusConfig antivirus;
    if (!HasDatabase(antivirus)) {
        WriteLog(SystemLog, "Read anti-virus config file error!");
        ReplyResult(reply, false);
        return false;
    }
    std::string engine = StoreSectionMarkup(antivirus, "antivirusengine");
    std::string api = StoreSectionMarkup(antivirus, "antivirusapi");
    std::string filter = StoreSectionMarkup(antivirus, "attachfilefilter");
    std::string setup;
    if (!SystemSection("antivirussetup", DefaultAntiVirusSetup, setup)) {
        ReplyResult(reply, false);
        return false;
    }
    ReplyResult(reply, true);
    for (const std::string* markup : {&setup, &engine, &api, &filter})
        if (!markup->empty())
            reply.AddChildSubDoc(*markup);
    return true;
}

// A scanner path that cannot be run is refused with what is wanted instead.
// A scanner switched on or changed is tried on a clean message once saved:
// when it cannot pass it, every message would wait, so the reply carries a
// warning beside its success, and the system log says so too; as it does
// when the scanner is slow on that message. Switched off, the warning says
// how many messages accepted for a scan now go out unscanned.
bool CAdminCommandHandler::SaveAntiVirusSetup(CXmlDoc& request, CXmlDoc& reply) {
    std::string setup, engine, filter;
    request.ResetPos();
    if (request.FindElem("protocol"))
        while (request.FindChildElem()) {
            std::string tag = ToLower(request.GetChildTagName());
            if (tag == "antivirussetup")
                setup = request.GetChildSubDoc();
            else if (tag == "antivirusengine")
                engine = request.GetChildSubDoc();
            else if (tag == "attachfilefilter")
                filter = request.GetChildSubDoc();
        }
    request.ResetPos();
    if (std::string problem = setup.empty() ? std::string() : ScannerPathProblem(setup); !problem.empty()) {
        SetAdminResultElement(reply, problem);
        return false;
    }
    const AntiVirusSettings before = StoredAntiVirusSettings();
    bool ok = true;
    if (!engine.empty() || !filter.empty()) {
        CAntivirusConfig antivirus;
        CConfigEdit edit(antivirus.GetPath());
        antivirus.Load(true);
        if (!HasDatabase(antivirus))
            antivirus.GetDoc()->SetDoc("<database>\r\n</database>\r\n");
        ReplaceSection(antivirus, "antivirusengine", engine);
        ReplaceSection(antivirus, "attachfilefilter", filter);
        ok = antivirus.Save();
    }
    if (!setup.empty())
        ok = SaveSystemSection("antivirussetup", setup) && ok;
    // The queue checks by its copy of the settings: the next message, not
    // only those after the next scan, is checked as saved.
    LoadDeliverySettings();
    ok = ok && (!engine.empty() || !setup.empty());
    ReplyResult(reply, ok);
    if (!ok || setup.empty())
        return ok;
    const AntiVirusSettings after = StoredAntiVirusSettings();
    if (before.active == 1 && after.active != 1) {
        // What waited for the scanner, and what was accepted for a scan and
        // waits for a worker, is now let through like new mail.
        if (UnscannedMessages unscanned = MessagesNotYetScanned(before); unscanned.waiting > 0) {
            std::string count = std::to_string(unscanned.waiting) +
                                (unscanned.waiting == 1 ? " message" : " messages") + " not yet scanned";
            if (unscanned.held > 0)
                count += " (" + std::to_string(unscanned.held) + " of them held for the anti-virus scan)";
            WriteLog(SystemLog, "anti-virus scanning switched off: the %s will be delivered unscanned",
                     count.c_str());
            reply.AddChildElem("warning", "The settings are saved. Scanning is off, so the " + count +
                                              " will be delivered unscanned.");
        }
        return ok;
    }
    if (after.active != 1 || SameScanner(before, after))
        return ok;
    double seconds = 0;
    std::string problem = CleanSampleProblem(after, &seconds);
    if (std::string slow = SlowScannerText(after, problem, seconds); !slow.empty()) {
        WriteLog(SystemLog, "%s", slow.c_str());
        reply.AddChildElem("warning", "The settings are saved, but " + slow);
    } else if (!problem.empty()) {
        WriteLog(SystemLog,
                 "the anti-virus scanner cannot scan a clean test message, so mail will wait "
                 "unscanned: %s",
                 problem.c_str());
        reply.AddChildElem("warning",
                           "The settings are saved, but the anti-virus scanner cannot scan a clean "
                           "test message, so mail will wait unscanned: " +
                               problem);
    }
    return ok;
}

namespace {

struct GatewayFields {
    std::string ispname, user, pass;
    bool hasPass = false;
};

// Calls visit for each gateway item of an SMS set-up, with the item as the doc's current
// element and its key and password read.
template <class Visit> void ForEachGatewayItem(CXmlDoc& doc, Visit visit) {
    doc.ResetPos();
    if (!doc.FindElem())
        return;
    while (doc.FindChildElem("item")) {
        doc.IntoElem();
        GatewayFields fields;
        while (doc.FindChildElem()) {
            const std::string tag = doc.GetChildTagName();
            if (tag == "ispname")
                fields.ispname = doc.GetChildData();
            else if (tag == "user")
                fields.user = doc.GetChildData();
            else if (tag == "pass" && !fields.hasPass)
                fields.pass = doc.GetChildData(), fields.hasPass = true;
        }
        visit(fields);
        doc.OutOfElem();
    }
}

// A gateway item sent without a password keeps the stored one of the same provider and user;
// one sent with the placeholder keeps that one too, or, renamed, the one stored in its place.
// The passwords never travel back to the tool.
std::string RestoreGatewayPasswords(const std::string& markup, const std::string& stored) {
    std::map<std::pair<std::string, std::string>, std::string> byAccount;
    std::vector<std::string> byPosition;
    CXmlDoc storedDoc;
    storedDoc.SetDoc(stored);
    ForEachGatewayItem(storedDoc, [&](const GatewayFields& item) {
        byAccount.emplace(std::make_pair(item.ispname, item.user), item.pass);
        byPosition.push_back(item.pass);
    });
    CXmlDoc doc;
    if (!doc.SetDoc(markup))
        return markup;
    size_t position = 0;
    ForEachGatewayItem(doc, [&](const GatewayFields& item) {
        const size_t at = position++;
        const bool placeholder = item.hasPass && item.pass == AdminSecretPlaceholder;
        if (item.hasPass && !placeholder)
            return;
        std::string pass;
        if (auto it = byAccount.find({item.ispname, item.user}); it != byAccount.end())
            pass = it->second;
        else if (placeholder && at < byPosition.size())
            pass = byPosition[at];
        doc.ResetChildPos();
        if (doc.FindChildElem("pass"))
            doc.SetChildData(pass);
        else
            doc.AddChildElem("pass", pass);
    });
    return doc.GetDoc();
}

} // namespace

bool CAdminCommandHandler::GetSmsSetup(CXmlDoc&, CXmlDoc& reply) {
    CSmsSetupConfig sms;
    std::string gateways;
    if (!HasDatabase(sms)) {
        WriteLog(SystemLog, "Read sms setup config file error!");
        ReplyResult(reply, false);
        return false;
    }
    std::string setup;
    if (!sms.GetCgiSetup(gateways) || !SystemSection("smssetup", DefaultSmsSetup, setup)) {
        ReplyResult(reply, false);
        return false;
    }
    ReplyResult(reply, true);
    reply.AddChildSubDoc(setup);
    reply.AddChildSubDoc(gateways);
    // The modem's choices: the serial devices this server can open.
    std::string devices = "<serialdevices>";
    for (const std::string& device : ListSerialDevices())
        devices += "<item>" + EscapeXmlValue(device, false) + "</item>";
    reply.AddChildSubDoc(devices + "</serialdevices>");
    HideReplySecrets(reply, SmsSecrets);
    return true;
}

bool CAdminCommandHandler::SaveSmsSetup(CXmlDoc& request, CXmlDoc&) {
    std::string setup;
    request.ResetPos();
    if (request.FindElem("protocol") && request.FindChildElem("smssetup"))
        setup = request.GetChildSubDoc();
    request.ResetPos();
    return !setup.empty() && SaveSystemSection("smssetup", setup, [&setup](const std::string& stored) {
        return RestoreGatewayPasswords(setup, stored);
    });
}

// A failure the administrator can mend is answered with its reason instead
// of "failure".
bool CAdminCommandHandler::SendVirusTestMail(CXmlDoc&, CXmlDoc& reply) {
    std::string reason;
    bool ok = ::SendVirusTestMail(&reason) == 0;
    if (ok || reason.empty())
        ReplyResult(reply, ok);
    else
        SetAdminResultElement(reply, reason);
    return ok;
}

// A message for the modem only waits in the queue: the reply says so and
// whether the modem's device opens, so the tool never reports it as sent.
bool CAdminCommandHandler::SendTestSms(CXmlDoc&, CXmlDoc& reply) {
    SmsTestOutcome outcome;
    const bool ok = ::SendTestSms(&outcome) == 0;
    ReplyResult(reply, ok);
    if (ok && outcome.queued) {
        reply.AddChildElem("queued", "1");
        reply.AddChildElem("device", outcome.device);
        reply.AddChildElem("deviceopened", outcome.opened ? "1" : "0");
        if (!outcome.opened)
            reply.AddChildElem("deviceerror", outcome.error);
    }
    return ok;
}

bool CAdminCommandHandler::SaveFilterOrder(CXmlDoc& request, CXmlDoc&) {
    std::vector<std::pair<std::string, std::string>> moves;
    request.ResetPos();
    if (request.FindElem("protocol"))
        while (moves.size() < 2 && request.FindChildElem("item")) {
            request.IntoElem();
            std::pair<std::string, std::string> move;
            if (request.FindChildElem("filtername"))
                move.first = request.GetChildData();
            request.ResetChildPos();
            if (request.FindChildElem("orderid"))
                move.second = request.GetChildData();
            moves.push_back(move);
            request.OutOfElem();
        }
    request.ResetPos();

    CFilterConfig filters;
    CConfigEdit edit(filters.GetPath());
    filters.Load(true);
    CXmlDoc& doc = *filters.GetDoc();
    doc.ResetPos();
    if (!doc.FindElem("database")) {
        WriteLog(SystemLog, "Read system config file error!");
        return false;
    }
    if (doc.FindChildElem("filter")) {
        doc.IntoElem();
        while (doc.FindChildElem()) {
            if (doc.GetChildTagName() != "item")
                continue;
            doc.IntoElem();
            std::string name = doc.FindChildElem("filtername") ? doc.GetChildData() : "";
            for (const auto& [wanted, order] : moves) {
                if (name != wanted)
                    continue;
                doc.ResetChildPos();
                if (doc.FindChildElem("orderid"))
                    doc.SetChildData(order);
                else
                    doc.AddChildElem("orderid", order);
                break;
            }
            doc.OutOfElem();
        }
    }
    doc.ResetPos();
    return filters.Save();
}
