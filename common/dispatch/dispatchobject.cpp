#include "common/dispatch/dispatchobject.h"

#include <atomic>

#include "common/charconv.h"
#include "common/processsettings.h"
#include "common/strutil.h"

namespace {
std::atomic<int> g_liveObjects{0};

std::string LogValue(const CVariant& value) {
    if (value.type == VtBstr)
        return "\"" + WideToUtf8(value.text) + "\"";
    if (value.type == VtEmpty)
        return "";
    return std::to_string(value.number);
}
} // namespace

CDispatchObject::CDispatchObject() {
    ++g_liveObjects;
}

CDispatchObject::~CDispatchObject() {
    --g_liveObjects;
}

int LiveDispatchObjects() {
    return g_liveObjects.load();
}

int CDispatchObject::GetIdOfName(std::string_view name, int& dispid) const {
    std::string wanted = ToLower(name);
    for (const auto& method : Methods()) {
        if (ToLower(method.name) == wanted) {
            dispid = method.dispid;
            return DispOk;
        }
    }
    return DispUnknownName;
}

int CDispatchObject::InvokeByName(std::string_view name, const std::vector<CVariant>& args,
                                  CVariant& result) {
    int dispid = 0;
    int status = GetIdOfName(name, dispid);
    return status == DispOk ? Invoke(dispid, args, result) : status;
}

int CDispatchObject::Invoke(int dispid, const std::vector<CVariant>& args, CVariant& result) {
    result = CVariant{};
    const DispMethod* method = nullptr;
    for (const auto& m : Methods())
        if (m.dispid == dispid)
            method = &m;
    if (!method)
        return DispUnknownName;
    if (method->put && args.size() == 1) {
        if (!MayCall(*method, args))
            return DispAccessDenied;
        auto converted = ChangeType(args[0], method->result);
        if (!converted)
            return DispTypeMismatch;
        method->put(*this, *converted);
        return DispOk;
    }
    if (args.size() != method->params.size())
        return DispBadParamCount;
    // Rights first: a refused caller learns nothing about his arguments.
    if (!MayCall(*method, args)) {
        WriteAdminLog(std::string(ModuleName()) + ": " + method->name + " refused" +
                      (m_caller.name.empty() ? std::string() : " for " + m_caller.name));
        return DispAccessDenied;
    }
    std::vector<CVariant> typed;
    typed.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        auto converted = ChangeType(args[i], method->params[i].type);
        if (!converted)
            return DispTypeMismatch;
        typed.push_back(std::move(*converted));
    }
    result = method->call(*this, typed);
    if (method->access != DispAccess::Open || method->logOpenCall)
        LogCall(*method, typed, result);
    return DispOk;
}

bool CDispatchObject::MayCall(const DispMethod& method, const std::vector<CVariant>& args) const {
    switch (method.access) {
    case DispAccess::Open:
        return true;
    case DispAccess::SystemAdmin:
        return m_caller.kind == DispCaller::SystemAdmin;
    case DispAccess::DomainAdmin:
        if (m_caller.kind == DispCaller::SystemAdmin)
            return true;
        if (method.domainParam < 0 || m_caller.kind != DispCaller::DomainAdmin)
            return false;
        auto domain = ChangeType(args[method.domainParam], VtBstr);
        return domain && m_caller.MayManageDomain(WideToUtf8(domain->text));
    }
    return false;
}

void CDispatchObject::LogCall(const DispMethod& method, const std::vector<CVariant>& args,
                              const CVariant& result) const {
    std::string line = std::string(ModuleName()) + ": " + m_caller.name + " " + method.name + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            line += ", ";
        line += method.params[i].secret ? "***" : LogValue(args[i]);
    }
    WriteAdminLog(line + ") = " + LogValue(result));
}

bool CDispatchObject::SetCaller(const std::string& user, const std::string& password) {
    m_caller = CheckAdminLogin(user, password);
    WriteAdminLog(std::string(ModuleName()) + ": login of " + user +
                  (m_caller.kind == DispCaller::Nobody ? " refused" : " accepted"));
    return m_caller.kind != DispCaller::Nobody;
}

std::string ArgUtf8(const std::vector<CVariant>& args, size_t i) {
    return i < args.size() ? WideToUtf8(args[i].text) : std::string();
}

int ArgInt(const std::vector<CVariant>& args, size_t i) {
    return i < args.size() ? static_cast<int>(args[i].number) : 0;
}

CVariant Utf8Result(std::string_view text) {
    return CVariant::Text(Utf8ToWide(text));
}
