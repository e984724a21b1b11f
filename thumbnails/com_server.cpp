/*
 * Turns a class id into a class factory, the factory into a provider object, and the provider into
 * one of its two interface pointers; what differs between servers is read from g_serverClass.
 * Factories and providers start with a count of 1, are queried for the wanted interface, then
 * released once. References on both also count in g_moduleCount, which DllCanUnloadNow tests.
 */
#include "thumbnails/com_server.h"

#include "foundation/bytes.h"
#include "foundation/memory.h"

const GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kIidClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kIidThumbnailProvider = {0xE357FCCD, 0xA995, 0x4576, {0xB0, 0x1F, 0x23, 0x46, 0x30, 0x15, 0x4E, 0x96}};
const GUID kIidInitializeWithFile = {0xB7D14566, 0x0509, 0x4CCE, {0xA7, 0x1F, 0x0A, 0x55, 0x42, 0x33, 0xBD, 0x9B}};
const GUID kIidInitializeWithStream = {0xB824B49D, 0x22AC, 0x4161, {0xAC, 0x8A, 0x99, 0x16, 0xE8, 0xFA, 0x3F, 0x7F}};

namespace {

volatile LONG g_moduleCount = 0;

HRESULT STDMETHODCALLTYPE ThumbnailQueryInterface(void* self, REFIID iid, void** object) {
    // self is the address of the object's second pointer field, so it must be moved back to the
    // object's start before the shared functions can find the count.
    return ProviderQueryInterface(ProviderOfThumbnail(self), iid, object);
}
ULONG STDMETHODCALLTYPE ThumbnailAddRef(void* self) { return ProviderAddRef(ProviderOfThumbnail(self)); }
ULONG STDMETHODCALLTYPE ThumbnailRelease(void* self) { return ProviderRelease(ProviderOfThumbnail(self)); }

HRESULT STDMETHODCALLTYPE ProviderGetThumbnail(void* self, UINT size, HBITMAP* bitmap, DWORD* alphaType) {
    return g_serverClass.getThumbnail(ProviderOfThumbnail(self), size, bitmap, alphaType);
}

const ThumbnailTable kThumbnailTable = {ThumbnailQueryInterface, ThumbnailAddRef, ThumbnailRelease,
                                        ProviderGetThumbnail};

struct ClassFactory;

// Callers reach these by position: the three IUnknown slots, then CreateInstance and LockServer.
// Reordering them would break the binary interface.
struct ClassFactoryTable {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(ClassFactory* self, REFIID iid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(ClassFactory* self);
    ULONG(STDMETHODCALLTYPE* Release)(ClassFactory* self);
    HRESULT(STDMETHODCALLTYPE* CreateInstance)(ClassFactory* self, IUnknown* outer, REFIID iid, void** object);
    HRESULT(STDMETHODCALLTYPE* LockServer)(ClassFactory* self, BOOL lock);
};

struct ClassFactory {
    // Must stay first, because a COM caller reads the table pointer at the object's own address.
    const ClassFactoryTable* table;
    volatile LONG count;
};

ULONG STDMETHODCALLTYPE FactoryAddRef(ClassFactory* self) {
    ModuleAddRef();
    return ULONG(InterlockedIncrement(&self->count));
}

ULONG STDMETHODCALLTYPE FactoryRelease(ClassFactory* self) {
    const LONG count = InterlockedDecrement(&self->count);
    if (count == 0) ProcessFree(self);
    // Comes after the free, so this reference keeps the module count above zero until the object
    // is gone. The returned count is a local copy, as self may no longer exist.
    ModuleRelease();
    return ULONG(count);
}

HRESULT STDMETHODCALLTYPE FactoryQueryInterface(ClassFactory* self, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (SameGuid(iid, kIidClassFactory) || SameGuid(iid, kIidUnknown)) {
        FactoryAddRef(self);
        *object = self;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE FactoryCreateInstance(ClassFactory*, IUnknown* outer, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Zeroed memory gives the server's state behind the header its null pointers, which
    // releaseState tests even if Initialize never ran.
    ProviderHeader* provider = static_cast<ProviderHeader*>(ProcessAllocZeroed(g_serverClass.objectSize));
    if (!provider) return E_OUTOFMEMORY;
    provider->initialize = g_serverClass.initializeTable;
    provider->thumbnail = &kThumbnailTable;
    provider->count = 1;
    // The count was set directly, so the module's share is added by hand to match the
    // ModuleRelease inside ProviderRelease.
    ModuleAddRef();
    // The creation's own reference goes once the caller holds one: on
    // success the caller's is the only one, on failure the object is freed.
    const HRESULT result = ProviderQueryInterface(provider, iid, object);
    ProviderRelease(provider);
    return result;
}

HRESULT STDMETHODCALLTYPE FactoryLockServer(ClassFactory*, BOOL lock) {
    if (lock) {
        // A lock touches only the module count, so it outlives the factory it was taken through.
        ModuleAddRef();
    } else {
        ModuleRelease();
    }
    return S_OK;
}

const ClassFactoryTable kClassFactoryTable = {FactoryQueryInterface, FactoryAddRef, FactoryRelease,
                                              FactoryCreateInstance, FactoryLockServer};


}  // namespace

bool SameGuid(const GUID& a, const GUID& b) { return CompareBytes(&a, &b, sizeof(GUID)) == 0; }

void ModuleAddRef() { InterlockedIncrement(&g_moduleCount); }
void ModuleRelease() { InterlockedDecrement(&g_moduleCount); }
// Swapping 0 for 0 changes nothing and yields an atomic read.
LONG ModuleCount() { return InterlockedCompareExchange(&g_moduleCount, 0, 0); }

HRESULT STDMETHODCALLTYPE ProviderQueryInterface(void* self, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    ProviderHeader* provider = static_cast<ProviderHeader*>(self);
    // Only the server's own initialize interface matches: the stream server refuses
    // kIidInitializeWithFile. IUnknown gets the thumbnail pointer whichever interface was asked,
    // which keeps the object's COM identity stable.
    if (SameGuid(iid, *g_serverClass.initializeIid)) {
        *object = &provider->initialize;
    } else if (SameGuid(iid, kIidThumbnailProvider) || SameGuid(iid, kIidUnknown)) {
        *object = &provider->thumbnail;
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ProviderAddRef(provider);
    return S_OK;
}

ULONG STDMETHODCALLTYPE ProviderAddRef(void* self) {
    ModuleAddRef();
    return ULONG(InterlockedIncrement(&static_cast<ProviderHeader*>(self)->count));
}

ULONG STDMETHODCALLTYPE ProviderRelease(void* self) {
    ProviderHeader* provider = static_cast<ProviderHeader*>(self);
    const LONG count = InterlockedDecrement(&provider->count);
    if (count == 0) {
        // Must precede the free, since it reads the owned pointers from the object.
        g_serverClass.releaseState(provider);
        ProcessFree(provider);
    }
    ModuleRelease();
    return ULONG(count);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return ModuleCount() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!SameGuid(clsid, *g_serverClass.clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    ClassFactory* factory = static_cast<ClassFactory*>(ProcessAlloc(sizeof(ClassFactory)));
    if (!factory) return E_OUTOFMEMORY;
    factory->table = &kClassFactoryTable;
    factory->count = 1;
    ModuleAddRef();  // the creation counts like an AddRef, so its Release balances
    // For a supported iid the factory's count goes 1, 2, 1 and the caller holds the last
    // reference; otherwise it goes 1, 0 and the factory is freed.
    const HRESULT result = FactoryQueryInterface(factory, iid, object);
    FactoryRelease(factory);
    return result;
}
