#pragma once
// An object that scripts call by method name or dispatch id: its class holds a
// table of methods with their ids, parameter types and result type, and the
// object coerces the arguments, checks the caller's rights and calls.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dispatch/caller.h"
#include "common/dispatch/variant.h"

// Results of a dispatch call (not of the method: that is the result value).
enum DispStatus : int {
    DispOk = 0,
    DispUnknownName = -1,   // no method of that name or id
    DispBadParamCount = -2, // wrong number of arguments
    DispTypeMismatch = -3,  // an argument does not convert to its parameter's type
    DispAccessDenied = -4,  // the caller lacks the rights the method needs
    DispNoObject = -5,      // no object, or no class of that name
    DispFailed = -6,        // the module could not be loaded or registered
};

// Who may call a method.
enum class DispAccess {
    Open,        // anyone
    DomainAdmin, // an administrator whose range holds the domain argument
    SystemAdmin, // a system administrator
};

struct DispParam {
    const char* name;
    VarType type;
    bool secret = false; // never written to a log
};

class CDispatchObject;

struct DispMethod {
    const char* name;
    int dispid;
    std::vector<DispParam> params;
    VarType result;
    DispAccess access = DispAccess::Open;
    int domainParam = -1; // DomainAdmin: index of the domain argument
    std::function<CVariant(CDispatchObject&, const std::vector<CVariant>&)> call;
    bool logOpenCall = false; // an open method whose calls go to admin.log too
    // A property: `call` reads it (no arguments), `put` writes it (one
    // argument of the `result` type).
    std::function<void(CDispatchObject&, const CVariant&)> put;
};

class CDispatchObject {
  public:
    CDispatchObject();
    virtual ~CDispatchObject();
    CDispatchObject(const CDispatchObject&) = delete;
    CDispatchObject& operator=(const CDispatchObject&) = delete;

    virtual const std::vector<DispMethod>& Methods() const = 0;
    // Name of the module in log lines ("Brantix").
    virtual const char* ModuleName() const = 0;

    // Method names compare without regard to case, as script hosts bind them.
    int GetIdOfName(std::string_view name, int& dispid) const;
    // Arguments in the order the method declares them.
    int Invoke(int dispid, const std::vector<CVariant>& args, CVariant& result);
    int InvokeByName(std::string_view name, const std::vector<CVariant>& args, CVariant& result);

    // Logs the caller in as an administrator of adminuser.cfg; false, with no
    // rights, when the name and password do not check.
    bool SetCaller(const std::string& user, const std::string& password);
    const DispCaller& Caller() const { return m_caller; }

  private:
    bool MayCall(const DispMethod& method, const std::vector<CVariant>& args) const;
    void LogCall(const DispMethod& method, const std::vector<CVariant>& args, const CVariant& result) const;

    DispCaller m_caller;
};

// Number of dispatch objects alive in this module.
int LiveDispatchObjects();

// Method wrappers: the argument i of a call as UTF-8 text, as a number.
std::string ArgUtf8(const std::vector<CVariant>& args, size_t i);
int ArgInt(const std::vector<CVariant>& args, size_t i);
CVariant Utf8Result(std::string_view text);
