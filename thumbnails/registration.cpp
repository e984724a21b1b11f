// DllRegisterServer and DllUnregisterServer: the server's class key with its
// in-process server path, and one thumbnail handler key per file extension,
// all under the current user's classes. Unregistering removes the class and
// those handler keys that still name it.
#include "foundation/catalogue.h"
#include "foundation/memory.h"
#include "thumbnails/com_server.h"

#include <shlobj.h>

namespace {

const wchar_t kClsidRoot[] = L"Software\\Classes\\CLSID\\";
const wchar_t kClassesRoot[] = L"Software\\Classes\\";
const wchar_t kThumbnailHandler[] = L"\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";
// Module paths never exceed the system's long-path limit.
constexpr DWORD kPathCapacity = 32768;
constexpr uint64_t kHkeyCurrentUser = 0x80000001;

// The first registry failure of one registration, as an HRESULT.
struct FirstError {
    DiagnosticSink sink;
    HRESULT result;
};

HRESULT HresultOfError(uint32_t error) {
    // A failed call that left no error number must not read as success.
    if (error == 0) return E_FAIL;
    return HRESULT(0x80070000u | (error & 0xFFFFu));
}

uint64_t KeepFirstError(void* context, uint32_t code, uint64_t argument, const Utf16*) {
    FirstError* first = static_cast<FirstError*>(context);
    uint32_t error = 0;
    if (code == kCodeRegistryKeyError) error = reinterpret_cast<const RegistryKeyError*>(argument)->error;
    if (code == kCodeRegistryValueError) error = reinterpret_cast<const RegistryValueError*>(argument)->error;
    if (first->result == S_OK) first->result = HresultOfError(error);
    return 1;
}

void InitFirstError(FirstError* first) {
    first->sink.context = first;
    first->sink.report = KeepFirstError;
    first->result = S_OK;
}

size_t TextLength(const wchar_t* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Joins up to three texts into out (room for capacity units with the zero);
// false when they do not fit.
bool JoinText(wchar_t* out, size_t capacity, const wchar_t* a, const wchar_t* b, const wchar_t* c) {
    size_t n = 0;
    const wchar_t* const parts[3] = {a, b, c};
    for (const wchar_t* part : parts) {
        for (size_t i = 0; part && part[i]; ++i) {
            if (n + 1 >= capacity) return false;
            out[n++] = part[i];
        }
    }
    out[n] = 0;
    return true;
}

HKEY CreateUserKey(const wchar_t* subkey, const DiagnosticSink* sink) {
    HKEY key = nullptr;
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_WRITE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) return key;
    const RegistryKeyError record = {kHkeyCurrentUser, reinterpret_cast<const Utf16*>(subkey), uint32_t(status)};
    Report(sink, kCodeRegistryKeyError, reinterpret_cast<uint64_t>(&record));
    return nullptr;
}

bool SetValue(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD bytes, const DiagnosticSink* sink) {
    const LSTATUS status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
    if (status == ERROR_SUCCESS) return true;
    const RegistryValueError record = {reinterpret_cast<uint64_t>(key), reinterpret_cast<const Utf16*>(name),
                                       uint32_t(status)};
    Report(sink, kCodeRegistryValueError, reinterpret_cast<uint64_t>(&record));
    return false;
}

// A string value whose size includes the terminating zero.
bool SetStringValue(HKEY key, const wchar_t* name, const wchar_t* text, const DiagnosticSink* sink) {
    return SetValue(key, name, REG_SZ, text, DWORD((TextLength(text) + 1) * sizeof(wchar_t)), sink);
}

// The full path of this DLL, or null (with the HRESULT) when it cannot be had.
wchar_t* ReadModulePath(HRESULT* result) {
    wchar_t* path = static_cast<wchar_t*>(ProcessAlloc(kPathCapacity * sizeof(wchar_t)));
    if (!path) {
        *result = E_OUTOFMEMORY;
        return nullptr;
    }
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<const wchar_t*>(&ReadModulePath), &module)) {
        *result = HresultOfError(GetLastError());
        ProcessFree(path);
        return nullptr;
    }
    const DWORD length = GetModuleFileNameW(module, path, kPathCapacity);
    // A path that fills the buffer was cut: registering it would name another file.
    if (length == 0 || length >= kPathCapacity) {
        *result = length == 0 ? HresultOfError(GetLastError()) : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        ProcessFree(path);
        return nullptr;
    }
    *result = S_OK;
    return path;
}

// The class key and its in-process server key; true when both server values were written.
bool WriteClassKeys(const wchar_t* modulePath, const DiagnosticSink* sink) {
    wchar_t subkey[128];
    JoinText(subkey, 128, kClsidRoot, g_serverClass.clsidText, nullptr);
    HKEY key = CreateUserKey(subkey, sink);
    if (!key) return false;
    SetStringValue(key, nullptr, g_serverClass.description, sink);
    if (g_serverClass.disableProcessIsolation) {
        const DWORD one = 1;
        SetValue(key, L"DisableProcessIsolation", REG_DWORD, &one, sizeof one, sink);
    }
    RegCloseKey(key);

    JoinText(subkey, 128, kClsidRoot, g_serverClass.clsidText, L"\\InprocServer32");
    key = CreateUserKey(subkey, sink);
    if (!key) return false;
    const bool written = SetStringValue(key, nullptr, modulePath, sink) &&
                         SetStringValue(key, L"ThreadingModel", L"Apartment", sink);
    RegCloseKey(key);
    return written;
}

void WriteExtensionKeys(const DiagnosticSink* sink) {
    for (uint32_t i = 0; i < g_serverClass.extensionCount; ++i) {
        wchar_t subkey[160];
        JoinText(subkey, 160, kClassesRoot, g_serverClass.extensions[i], kThumbnailHandler);
        HKEY key = CreateUserKey(subkey, sink);
        if (!key) continue;
        SetStringValue(key, nullptr, g_serverClass.clsidText, sink);
        RegCloseKey(key);
    }
}

bool SameTextIgnoringCase(const wchar_t* a, const wchar_t* b) {
    for (;; ++a, ++b) {
        wchar_t x = *a, y = *b;
        if (x >= L'a' && x <= L'z') x = wchar_t(x - 32);
        if (y >= L'a' && y <= L'z') y = wchar_t(y - 32);
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// True when the key exists and names our class as its default value.
bool HandlerNamesOurClass(const wchar_t* subkey) {
    wchar_t value[64];
    DWORD bytes = sizeof value;
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, subkey, nullptr, RRF_RT_REG_SZ, nullptr, value, &bytes);
    return status == ERROR_SUCCESS && SameTextIgnoringCase(value, g_serverClass.clsidText);
}

// Deletes the key when it holds neither subkeys nor values: the ShellEx and
// extension keys that registration created and nothing else uses.
void DeleteKeyIfEmpty(const wchar_t* subkey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD subkeys = 1, values = 1;
    const LSTATUS status =
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) RegDeleteKeyW(HKEY_CURRENT_USER, subkey);
}

// Removes every extension's thumbnail handler key that names our class; a
// key naming another handler is left alone. A handler key left behind would
// name a class that no longer exists and, being the user's, hide the
// machine's own handler.
void RemoveExtensionKeys(const DiagnosticSink* sink) {
    for (uint32_t i = 0; i < g_serverClass.extensionCount; ++i) {
        wchar_t handler[160], shellEx[160], extension[160];
        JoinText(handler, 160, kClassesRoot, g_serverClass.extensions[i], kThumbnailHandler);
        JoinText(shellEx, 160, kClassesRoot, g_serverClass.extensions[i], L"\\ShellEx");
        JoinText(extension, 160, kClassesRoot, g_serverClass.extensions[i], nullptr);
        if (!HandlerNamesOurClass(handler)) continue;
        const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, handler);
        if (status != ERROR_SUCCESS) {
            const RegistryKeyError record = {kHkeyCurrentUser, reinterpret_cast<const Utf16*>(handler),
                                             uint32_t(status)};
            Report(sink, kCodeRegistryKeyError, reinterpret_cast<uint64_t>(&record));
            continue;
        }
        DeleteKeyIfEmpty(shellEx);
        DeleteKeyIfEmpty(extension);
    }
}

}  // namespace

extern "C" HRESULT WINAPI DllRegisterServer() {
    HRESULT result = S_OK;
    wchar_t* modulePath = ReadModulePath(&result);
    if (!modulePath) return result;
    FirstError first;
    InitFirstError(&first);
    if (WriteClassKeys(modulePath, &first.sink)) {
        WriteExtensionKeys(&first.sink);
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    }
    ProcessFree(modulePath);
    return first.result;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    FirstError first;
    InitFirstError(&first);
    wchar_t subkey[128];
    JoinText(subkey, 128, kClsidRoot, g_serverClass.clsidText, nullptr);
    const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, subkey);
    if (status != ERROR_SUCCESS) {
        const RegistryKeyError record = {kHkeyCurrentUser, reinterpret_cast<const Utf16*>(subkey), uint32_t(status)};
        Report(&first.sink, kCodeRegistryKeyError, reinterpret_cast<uint64_t>(&record));
    }
    // The handler keys go even when the class key was already gone.
    RemoveExtensionKeys(&first.sink);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return first.result;
}
