// ComHost: calls the methods of a registered script module from the command
// line or from a script's pipe.
//
//   ComHost --register MODULE | --unregister MODULE
//   ComHost PROGID METHOD [ARG...]     one call; prints the result
//   ComHost PROGID --session           JSON lines on stdin, one answer per line:
//       {"login": ["admin", "password"]}          -> {"status": 0}
//       {"call": "AddUser", "args": ["a", "", "pw"]} -> {"status": 0, "result": 0}
//
// Administrator credentials of a one-call run come from ZQ_ADMIN_USER and
// ZQ_ADMIN_PASSWORD, never from the command line, where others could read them.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <iostream>
#include <string>
#include <vector>

#include "common/dispatch/caller.h"
#include "common/dispatch/capi.h"
#include "common/dispatch/classregistry.h"
#include "common/dispatch/jsonline.h"

namespace {

constexpr size_t MaxLineLength = 1 << 20;

struct Module {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DispReleaseFn release = nullptr;
    DispInvokeByNameFn invokeByName = nullptr;
    DispSetCallerFn setCaller = nullptr;
    DispFreeValueFn freeValue = nullptr;

    bool Load(const std::string& path) {
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
        release = reinterpret_cast<DispReleaseFn>(::dlsym(handle, "DispRelease"));
        invokeByName = reinterpret_cast<DispInvokeByNameFn>(::dlsym(handle, "DispInvokeByName"));
        setCaller = reinterpret_cast<DispSetCallerFn>(::dlsym(handle, "DispSetCaller"));
        freeValue = reinterpret_cast<DispFreeValueFn>(::dlsym(handle, "DispFreeValue"));
        return getClassObject && release && invokeByName && setCaller && freeValue;
    }
};

const char* StatusText(int status) {
    switch (status) {
    case DispOk:
        return "ok";
    case DispUnknownName:
        return "unknown method";
    case DispBadParamCount:
        return "wrong number of arguments";
    case DispTypeMismatch:
        return "argument of the wrong type";
    case DispAccessDenied:
        return "access denied";
    case DispNoObject:
        return "no such class";
    default:
        return "failed";
    }
}

int RegisterCommand(const std::string& path, bool doRegister) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "ComHost: %s\n", ::dlerror());
        return 2;
    }
    auto fn = reinterpret_cast<int (*)()>(
        ::dlsym(handle, doRegister ? "DllRegisterServer" : "DllUnregisterServer"));
    int status = fn ? fn() : DispFailed;
    if (status != DispOk)
        std::fprintf(stderr, "ComHost: %s failed\n", doRegister ? "registration" : "unregistration");
    return status == DispOk ? 0 : 2;
}

std::string ResultJson(const DispValue& value) {
    switch (value.type) {
    case 2:
    case 3:
    case 22:
        return std::to_string(value.number);
    case 8:
        return JsonQuote(value.text ? value.text : "");
    default:
        return "null";
    }
}

std::string ResultText(const DispValue& value) {
    if (value.type == 8)
        return value.text ? value.text : "";
    if (value.type == 0)
        return "";
    return std::to_string(value.number);
}

struct Call {
    std::vector<std::string> texts;
    std::vector<DispValue> args;
};

// Text arguments keep their storage in texts; numbers go as I4.
bool BuildArgs(const JsonValue* list, Call& call) {
    if (!list)
        return true;
    if (list->kind != JsonValue::Array)
        return false;
    call.texts.reserve(list->items.size());
    for (const auto& item : list->items) {
        DispValue value{0, 0, nullptr};
        if (item.kind == JsonValue::String) {
            call.texts.push_back(item.text);
            value.type = 8;
        } else if (item.kind == JsonValue::Number) {
            value.type = 3;
            value.number = static_cast<long long>(item.number);
        } else if (item.kind == JsonValue::Bool) {
            value.type = 3;
            value.number = item.flag ? 1 : 0;
        } else if (item.kind != JsonValue::Null) {
            return false;
        }
        call.args.push_back(value);
    }
    size_t text = 0;
    for (auto& value : call.args)
        if (value.type == 8)
            value.text = call.texts[text++].data();
    return true;
}

// Without a recorded program folder the module finds no administrators: say
// that rather than blame the password.
std::string LoginRefusedText() {
    std::string problem = ProgramFolderProblem();
    return problem.empty() ? "login refused" : "login refused: " + problem;
}

std::string SessionAnswer(Module& module, void* object, const std::string& line) {
    auto request = ParseJson(line);
    if (!request || request->kind != JsonValue::Object)
        return "{\"status\": -3, \"error\": \"not a JSON object\"}";
    if (const JsonValue* login = request->Find("login")) {
        if (login->kind != JsonValue::Array || login->items.size() != 2 ||
            login->items[0].kind != JsonValue::String || login->items[1].kind != JsonValue::String)
            return "{\"status\": -3, \"error\": \"login takes a name and a password\"}";
        int status = module.setCaller(object, login->items[0].text.c_str(), login->items[1].text.c_str());
        return "{\"status\": " + std::to_string(status) +
               (status ? ", \"error\": " + JsonQuote(LoginRefusedText()) + "}" : "}");
    }
    const JsonValue* method = request->Find("call");
    Call call;
    if (!method || method->kind != JsonValue::String || !BuildArgs(request->Find("args"), call))
        return "{\"status\": -3, \"error\": \"a call takes a method name and a list of arguments\"}";
    DispValue result{0, 0, nullptr};
    int status = module.invokeByName(object, method->text.c_str(), call.args.data(),
                                     static_cast<int>(call.args.size()), &result);
    std::string answer = "{\"status\": " + std::to_string(status);
    if (status == DispOk)
        answer += ", \"result\": " + ResultJson(result) + "}";
    else
        answer += ", \"error\": " + JsonQuote(StatusText(status)) + "}";
    module.freeValue(&result);
    return answer;
}

// One line without its end; a longer line than MaxLineLength is read to its
// end but kept only in part, so it cannot take all memory.
bool ReadLine(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    int c;
    while ((c = std::cin.get()) != EOF && c != '\n') {
        if (line.size() < MaxLineLength)
            line += static_cast<char>(c);
        else
            tooLong = true;
    }
    return c != EOF || !line.empty();
}

int Session(Module& module, void* object) {
    std::string line;
    bool tooLong = false;
    while (ReadLine(line, tooLong)) {
        if (tooLong) {
            std::cout << "{\"status\": -3, \"error\": \"line too long\"}" << std::endl;
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::cout << SessionAnswer(module, object, line) << std::endl;
    }
    return 0;
}

int OneCall(Module& module, void* object, const std::string& method, const std::vector<std::string>& texts) {
    const char* user = std::getenv("ZQ_ADMIN_USER");
    const char* password = std::getenv("ZQ_ADMIN_PASSWORD");
    if (user && *user && module.setCaller(object, user, password ? password : "") != DispOk) {
        std::fprintf(stderr, "ComHost: %s\n", LoginRefusedText().c_str());
        return 3;
    }
    std::vector<DispValue> args;
    for (const auto& text : texts)
        args.push_back({8, 0, const_cast<char*>(text.c_str())});
    DispValue result{0, 0, nullptr};
    int status =
        module.invokeByName(object, method.c_str(), args.data(), static_cast<int>(args.size()), &result);
    if (status == DispOk)
        std::cout << ResultText(result) << std::endl;
    else
        std::fprintf(stderr, "ComHost: %s: %s\n", method.c_str(), StatusText(status));
    module.freeValue(&result);
    return status == DispOk ? 0 : (status == DispAccessDenied ? 3 : 2);
}

int Usage() {
    std::fprintf(stderr, "usage: ComHost --register MODULE | --unregister MODULE\n"
                         "       ComHost PROGID METHOD [ARG...]\n"
                         "       ComHost PROGID --session\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && (args[0] == "--register" || args[0] == "--unregister"))
        return RegisterCommand(args[1], args[0] == "--register");
    if (args.size() < 2)
        return Usage();
    auto clsid = FindRegisteredClsid(args[0]);
    auto path = clsid ? FindRegisteredModule(*clsid) : std::nullopt;
    Module module;
    if (!path || !module.Load(*path)) {
        std::fprintf(stderr, "ComHost: %s is not a registered class\n", args[0].c_str());
        return 2;
    }
    void* object = nullptr;
    if (module.getClassObject(clsid->c_str(), &object) != DispOk || !object) {
        std::fprintf(stderr, "ComHost: %s cannot be created\n", args[0].c_str());
        return 2;
    }
    // The module takes its program folder from the key store.
    DispValue ignored{0, 0, nullptr};
    DispValue empty{8, 0, const_cast<char*>("")};
    module.invokeByName(object, "InitControl", &empty, 1, &ignored);
    module.freeValue(&ignored);
    int result = args[1] == "--session" ? Session(module, object)
                                        : OneCall(module, object, args[1],
                                                  std::vector<std::string>(args.begin() + 2, args.end()));
    module.release(object);
    return result;
}
