// The four exports of an in-process COM server.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>

// No class object is ever handed out, so nothing can keep the module in use and S_OK, free to
// unload, holds at any moment.
extern "C" HRESULT WINAPI DllCanUnloadNow() { return S_OK; }

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID, REFIID, void** object) {
    if (object) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT WINAPI DllRegisterServer() { return E_NOTIMPL; }

extern "C" HRESULT WINAPI DllUnregisterServer() { return E_NOTIMPL; }
