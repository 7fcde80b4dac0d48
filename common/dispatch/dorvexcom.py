"""Python wrapper over the C entry points of a script module (Brantix, Tobrel).

    brantix = ScriptModule("/path/Brantix.so")
    mail = brantix.create("Brantix.MailDBInterface")
    mail.InitControl("")
    mail.login("admin", "secret")
    code = mail.AddUser("alice", "", "pw")

Texts go in and come out as str, numbers as int. A refused call raises
PermissionError, any other failed dispatch DispatchError.
"""
import ctypes

VT_EMPTY, VT_I2, VT_I4, VT_BSTR, VT_INT = 0, 2, 3, 8, 22
DISP_ACCESS_DENIED = -4
STATUS_TEXT = {-1: "unknown method", -2: "wrong number of arguments", -3: "argument of the wrong type",
               -4: "access denied", -5: "no such class", -6: "failed"}


class DispValue(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("number", ctypes.c_longlong), ("text", ctypes.c_void_p)]


class DispatchError(Exception):
    def __init__(self, status, what):
        super().__init__("%s: %s" % (what, STATUS_TEXT.get(status, status)))
        self.status = status


def _check(status, what):
    if status == DISP_ACCESS_DENIED:
        raise PermissionError(what + ": access denied")
    if status != 0:
        raise DispatchError(status, what)


class ScriptModule:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        lib = self.lib
        lib.DllGetClassObject.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
        lib.DispRelease.argtypes = [ctypes.c_void_p]
        lib.DispRelease.restype = None
        lib.DispGetIDOfName.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
        lib.DispInvoke.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(DispValue), ctypes.c_int,
                                   ctypes.POINTER(DispValue)]
        lib.DispInvokeByName.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(DispValue), ctypes.c_int,
                                         ctypes.POINTER(DispValue)]
        lib.DispSetCaller.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
        lib.DispFreeValue.argtypes = [ctypes.POINTER(DispValue)]
        lib.DispFreeValue.restype = None

    def register(self):
        _check(self.lib.DllRegisterServer(), "DllRegisterServer")

    def unregister(self):
        _check(self.lib.DllUnregisterServer(), "DllUnregisterServer")

    def can_unload(self):
        return self.lib.DllCanUnloadNow() == 0

    def create(self, name):
        handle = ctypes.c_void_p()
        _check(self.lib.DllGetClassObject(name.encode(), ctypes.byref(handle)), name)
        return DispObject(self, handle)


class DispObject:
    def __init__(self, module, handle):
        self._module = module
        self._handle = handle

    def release(self):
        if self._handle:
            self._module.lib.DispRelease(self._handle)
            self._handle = None

    def __del__(self):
        self.release()

    def login(self, user, password):
        """Logs the caller in as an administrator; False when refused."""
        return self._module.lib.DispSetCaller(self._handle, user.encode(), password.encode()) == 0

    def dispid(self, name):
        value = ctypes.c_int()
        _check(self._module.lib.DispGetIDOfName(self._handle, name.encode(), ctypes.byref(value)), name)
        return value.value

    def invoke(self, method, *args):
        """Calls by name (str) or by dispatch id (int)."""
        keep = []
        values = (DispValue * max(len(args), 1))()
        for i, arg in enumerate(args):
            if arg is None:
                values[i].type = VT_EMPTY
            elif isinstance(arg, str):
                buffer = ctypes.create_string_buffer(arg.encode("utf-8", "surrogatepass"))
                keep.append(buffer)
                values[i].type = VT_BSTR
                values[i].text = ctypes.cast(buffer, ctypes.c_void_p)
            else:
                values[i].type = VT_I4
                values[i].number = int(arg)
        result = DispValue()
        lib = self._module.lib
        if isinstance(method, int):
            status = lib.DispInvoke(self._handle, method, values, len(args), ctypes.byref(result))
        else:
            status = lib.DispInvokeByName(self._handle, method.encode(), values, len(args), ctypes.byref(result))
        try:
            _check(status, str(method))
            if result.type == VT_BSTR:
                return ctypes.string_at(result.text).decode("utf-8") if result.text else ""
            if result.type == VT_EMPTY:
                return None
            return result.number
        finally:
            lib.DispFreeValue(ctypes.byref(result))

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return lambda *args: self.invoke(name, *args)
