#include "common/dispatch/capi.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "common/charconv.h"
#include "common/dispatch/classregistry.h"
#include "platform/codepage.h"

namespace {

CDispatchObject* AsObject(void* object) {
    return static_cast<CDispatchObject*>(object);
}

bool ToVariants(const DispValue* args, int count, std::vector<CVariant>& out) {
    if (count < 0 || (count > 0 && !args))
        return false;
    for (int i = 0; i < count; ++i) {
        CVariant value;
        value.type = static_cast<VarType>(args[i].type);
        switch (args[i].type) {
        case VtEmpty:
            break;
        case VtI2:
        case VtI4:
        case VtInt:
        case VtBool:
            value.number = args[i].number;
            break;
        case VtBstr: {
            std::string_view text = args[i].text ? args[i].text : "";
            if (!Utf8ToUtf16(text, value.text)) // not UTF-8: refused, never guessed
                return false;
            break;
        }
        default:
            return false;
        }
        out.push_back(std::move(value));
    }
    return true;
}

void FromVariant(const CVariant& value, DispValue* out) {
    if (!out)
        return;
    out->type = value.type;
    out->number = value.number;
    out->text = nullptr;
    if (value.type == VtBstr)
        out->text = ::strdup(WideToUtf8(value.text).c_str());
}

} // namespace

int DispModuleRegister(const DispModuleInfo& module, const void* addressInModule) {
    Dl_info info{};
    if (!::dladdr(addressInModule, &info) || !info.dli_fname)
        return DispFailed;
    char* full = ::realpath(info.dli_fname, nullptr);
    std::string path = full ? full : info.dli_fname;
    std::free(full);
    return RegisterModule(module, path) ? DispOk : DispFailed;
}

int DispModuleUnregister(const DispModuleInfo& module) {
    return UnregisterModule(module) ? DispOk : DispFailed;
}

int DispModuleCanUnloadNow() {
    return LiveDispatchObjects() == 0 ? 0 : 1;
}

int DispModuleGetClassObject(const DispModuleInfo& module, const char* name, void** object) {
    if (!object)
        return DispNoObject;
    *object = nullptr;
    auto created = CreateModuleObject(module, name ? name : "");
    if (!created)
        return DispNoObject;
    *object = created.release();
    return DispOk;
}

void DispObjectRelease(void* object) {
    delete AsObject(object);
}

int DispObjectGetIDOfName(void* object, const char* name, int* dispid) {
    if (!object || !name || !dispid)
        return DispNoObject;
    return AsObject(object)->GetIdOfName(name, *dispid);
}

int DispObjectInvoke(void* object, int dispid, const DispValue* args, int count, DispValue* result) {
    if (!object)
        return DispNoObject;
    std::vector<CVariant> values;
    if (!ToVariants(args, count, values))
        return DispTypeMismatch;
    CVariant value;
    int status = AsObject(object)->Invoke(dispid, values, value);
    FromVariant(value, result);
    return status;
}

int DispObjectInvokeByName(void* object, const char* name, const DispValue* args, int count,
                           DispValue* result) {
    int dispid = 0;
    int status = DispObjectGetIDOfName(object, name, &dispid);
    if (status != DispOk) {
        FromVariant(CVariant{}, result);
        return status;
    }
    return DispObjectInvoke(object, dispid, args, count, result);
}

int DispObjectSetCaller(void* object, const char* user, const char* password) {
    if (!object)
        return DispNoObject;
    return AsObject(object)->SetCaller(user ? user : "", password ? password : "") ? DispOk
                                                                                   : DispAccessDenied;
}

void DispValueFree(DispValue* value) {
    if (!value)
        return;
    std::free(value->text);
    value->text = nullptr;
}
