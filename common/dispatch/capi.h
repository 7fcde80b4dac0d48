#pragma once
// The C entry points of a script module (a shared library): the four of an
// in-process server, and the calls by name or dispatch id that take the place
// of IDispatch for scripts and the command-line host. Texts are UTF-8.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DispValue {
    int type;         /* VarType: 0 empty, 2 I2, 3 I4, 8 text, 11 BOOL, 22 INT */
    long long number; /* I2, I4, BOOL (-1 or 0), INT */
    char* text;       /* text, NUL-terminated UTF-8; results are freed with DispFreeValue */
} DispValue;

typedef int (*DllRegisterServerFn)(void);
typedef int (*DllUnregisterServerFn)(void);
typedef int (*DllCanUnloadNowFn)(void);
/* A new object of the class named by CLSID or ProgID; 0 or a DispStatus. */
typedef int (*DllGetClassObjectFn)(const char* name, void** object);
typedef void (*DispReleaseFn)(void* object);
typedef int (*DispGetIDOfNameFn)(void* object, const char* name, int* dispid);
typedef int (*DispInvokeFn)(void* object, int dispid, const DispValue* args, int count, DispValue* result);
typedef int (*DispInvokeByNameFn)(void* object, const char* name, const DispValue* args, int count,
                                  DispValue* result);
/* Logs the object's caller in as an administrator of adminuser.cfg. */
typedef int (*DispSetCallerFn)(void* object, const char* user, const char* password);
typedef void (*DispFreeValueFn)(DispValue* value);

#ifdef __cplusplus
}

#include <string>

struct DispModuleInfo;
class CDispatchObject;

// What the entry points do, for the module that DISPATCH_MODULE_EXPORTS names.
int DispModuleRegister(const DispModuleInfo& module, const void* addressInModule);
int DispModuleUnregister(const DispModuleInfo& module);
int DispModuleCanUnloadNow();
int DispModuleGetClassObject(const DispModuleInfo& module, const char* name, void** object);
void DispObjectRelease(void* object);
int DispObjectGetIDOfName(void* object, const char* name, int* dispid);
int DispObjectInvoke(void* object, int dispid, const DispValue* args, int count, DispValue* result);
int DispObjectInvokeByName(void* object, const char* name, const DispValue* args, int count,
                           DispValue* result);
int DispObjectSetCaller(void* object, const char* user, const char* password);
void DispValueFree(DispValue* value);

#define DISP_EXPORT extern "C" __attribute__((visibility("default")))

// Defines the module's entry points for the module description moduleFn() returns.
#define DISPATCH_MODULE_EXPORTS(moduleFn)                                                                    \
    DISP_EXPORT int DllRegisterServer(void) {                                                                \
        return DispModuleRegister(moduleFn(), reinterpret_cast<const void*>(&DllRegisterServer));            \
    }                                                                                                        \
    DISP_EXPORT int DllUnregisterServer(void) {                                                              \
        return DispModuleUnregister(moduleFn());                                                             \
    }                                                                                                        \
    DISP_EXPORT int DllCanUnloadNow(void) {                                                                  \
        return DispModuleCanUnloadNow();                                                                     \
    }                                                                                                        \
    DISP_EXPORT int DllGetClassObject(const char* name, void** object) {                                     \
        return DispModuleGetClassObject(moduleFn(), name, object);                                           \
    }                                                                                                        \
    DISP_EXPORT void DispRelease(void* object) {                                                             \
        DispObjectRelease(object);                                                                           \
    }                                                                                                        \
    DISP_EXPORT int DispGetIDOfName(void* object, const char* name, int* dispid) {                           \
        return DispObjectGetIDOfName(object, name, dispid);                                                  \
    }                                                                                                        \
    DISP_EXPORT int DispInvoke(void* object, int dispid, const DispValue* args, int count,                   \
                               DispValue* result) {                                                          \
        return DispObjectInvoke(object, dispid, args, count, result);                                        \
    }                                                                                                        \
    DISP_EXPORT int DispInvokeByName(void* object, const char* name, const DispValue* args, int count,       \
                                     DispValue* result) {                                                    \
        return DispObjectInvokeByName(object, name, args, count, result);                                    \
    }                                                                                                        \
    DISP_EXPORT int DispSetCaller(void* object, const char* user, const char* password) {                    \
        return DispObjectSetCaller(object, user, password);                                                  \
    }                                                                                                        \
    DISP_EXPORT void DispFreeValue(DispValue* value) {                                                       \
        DispValueFree(value);                                                                                \
    }
#endif
