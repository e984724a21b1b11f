// What the two thumbnail servers share: the module object count, the class
// factory and the four exports, the provider object's identity and reference
// counting, and registration under the current user. Each server supplies
// its ServerClass and its provider's state and methods. Windows only.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>

#include "foundation/types.h"

struct ProviderHeader;

// Slots of IInitializeWithFile / IInitializeWithStream: the argument is a path
// or a stream; the access mode is not used.
struct InitializeTable {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(void* self, REFIID iid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(void* self);
    ULONG(STDMETHODCALLTYPE* Release)(void* self);
    HRESULT(STDMETHODCALLTYPE* Initialize)(void* self, void* source, DWORD mode);
};

// Slots of IThumbnailProvider; the three IUnknown slots forward to the first
// interface, one pointer earlier in the object.
struct ThumbnailTable {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(void* self, REFIID iid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(void* self);
    ULONG(STDMETHODCALLTYPE* Release)(void* self);
    HRESULT(STDMETHODCALLTYPE* GetThumbnail)(void* self, UINT size, HBITMAP* bitmap, DWORD* alphaType);
};

// The start of every provider object: the two interface pointers side by
// side, then the one count both share. The server's state follows.
struct ProviderHeader {
    const InitializeTable* initialize;
    const ThumbnailTable* thumbnail;
    volatile LONG count;
};

struct ServerClass {
    const GUID* clsid;
    const wchar_t* clsidText;  // registry form, with braces
    const wchar_t* description;
    bool disableProcessIsolation;
    const wchar_t* const* extensions;
    uint32_t extensionCount;
    const GUID* initializeIid;  // IInitializeWithFile or IInitializeWithStream
    const InitializeTable* initializeTable;
    uint64_t objectSize;  // the whole provider object, header included
    HRESULT (*getThumbnail)(ProviderHeader* object, UINT size, HBITMAP* bitmap, DWORD* alphaType);
    // Releases what the object's state owns (the object itself is freed after).
    void (*releaseState)(ProviderHeader* object);
};

// Defined by each server.
extern const ServerClass g_serverClass;

extern const GUID kIidUnknown;
extern const GUID kIidClassFactory;
extern const GUID kIidThumbnailProvider;
extern const GUID kIidInitializeWithFile;
extern const GUID kIidInitializeWithStream;

bool SameGuid(const GUID& a, const GUID& b);

// The module object count: every AddRef, creation and lock adds one, every
// Release and unlock takes one away.
void ModuleAddRef();
void ModuleRelease();
LONG ModuleCount();

// The shared IUnknown of the provider, for the first interface's slots; the
// provider's own table is built from these and its Initialize.
HRESULT STDMETHODCALLTYPE ProviderQueryInterface(void* self, REFIID iid, void** object);
ULONG STDMETHODCALLTYPE ProviderAddRef(void* self);
ULONG STDMETHODCALLTYPE ProviderRelease(void* self);

// The object behind the IThumbnailProvider pointer.
inline ProviderHeader* ProviderOfThumbnail(void* self) {
    return reinterpret_cast<ProviderHeader*>(static_cast<void**>(self) - 1);
}
