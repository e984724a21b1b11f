// Shared by the thumbnail server tests (Windows, under Wine): the servers are
// loaded by path and driven the way the shell does, without registration.
#pragma once

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <thumbcache.h>
#include <psapi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace server_support {

const IID kIidThumbnailProvider = {0xE357FCCD, 0xA995, 0x4576, {0xB0, 0x1F, 0x23, 0x46, 0x30, 0x15, 0x4E, 0x96}};
const IID kIidInitializeWithFile = {0xB7D14566, 0x0509, 0x4CCE, {0xA7, 0x1F, 0x0A, 0x55, 0x42, 0x33, 0xBD, 0x9B}};
const IID kIidInitializeWithStream = {0xB824B49D, 0x22AC, 0x4161, {0xAC, 0x8A, 0x99, 0x16, 0xE8, 0xFA, 0x3F, 0x7F}};
const CLSID kMeshClsid = {0x4DFBBC4C, 0x3EDF, 0x4D5A, {0x89, 0xC9, 0x4A, 0x19, 0x97, 0xD0, 0x34, 0xDE}};
const CLSID kImageClsid = {0xA88AE722, 0x466A, 0x4313, {0x85, 0x2C, 0x88, 0xF2, 0x67, 0xB7, 0x19, 0x9D}};

constexpr HRESULT kAlreadyInitialized = HRESULT(0x800704DF);

inline std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A folder given by the build as a Unix path, as Wine sees it.
inline std::wstring WinePath(const char* folder) {
    std::wstring path = folder ? Widen(folder) : L".";
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
    return path;
}

inline std::wstring Deliverable(const wchar_t* name) {
    return WinePath(std::getenv("VARNOK_DELIVERABLES")) + L"\\" + name;
}

typedef HRESULT(WINAPI* GetClassObjectFunction)(REFCLSID, REFIID, void**);
typedef HRESULT(WINAPI* PlainFunction)();

// One loaded server and its exports.
struct Server {
    HMODULE module = nullptr;
    GetClassObjectFunction getClassObject = nullptr;
    PlainFunction canUnloadNow = nullptr, registerServer = nullptr, unregisterServer = nullptr;
    CLSID clsid = {};

    Server(const wchar_t* name, const CLSID& id) : clsid(id) {
        module = LoadLibraryW(Deliverable(name).c_str());
        if (!module) return;
        getClassObject = reinterpret_cast<GetClassObjectFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        canUnloadNow = Export("DllCanUnloadNow");
        registerServer = Export("DllRegisterServer");
        unregisterServer = Export("DllUnregisterServer");
    }
    ~Server() {
        if (module) FreeLibrary(module);
    }
    PlainFunction Export(const char* name) {
        return reinterpret_cast<PlainFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
    bool Loaded() const { return getClassObject && canUnloadNow && registerServer && unregisterServer; }

    // A provider asked for the interface; null (with the reason in *result) on failure.
    template <typename T>
    T* Create(const IID& iid, HRESULT* result = nullptr) {
        IClassFactory* factory = nullptr;
        HRESULT r = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        void* object = nullptr;
        if (SUCCEEDED(r)) {
            r = factory->CreateInstance(nullptr, iid, &object);
            factory->Release();
        }
        if (result) *result = r;
        return static_cast<T*>(object);
    }
};

inline Server& ImageServer() {
    static Server server(L"VarnokImageThumbnailer.dll", kImageClsid);
    return server;
}
inline Server& MeshServer() {
    static Server server(L"VarnokMeshThumbnailer.dll", kMeshClsid);
    return server;
}

// A thumbnail read back: pixels as the bitmap holds them (A<<24 | R<<16 | G<<8 | B).
struct Thumbnail {
    HRESULT result = E_FAIL;
    uint32_t width = 0, height = 0;
    bool topDown = false;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    std::vector<uint32_t> pixels;  // rows top-down
    uint32_t At(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

// Reads the bitmap's rows top-down through GDI and notes whether its memory
// already holds them in that order.
inline void ReadBitmap(HBITMAP bitmap, Thumbnail* out) {
    DIBSECTION section = {};
    ASSERT_EQ(GetObjectW(bitmap, sizeof section, &section), int(sizeof section));
    ASSERT_EQ(section.dsBm.bmBitsPixel, 32);
    out->width = uint32_t(section.dsBm.bmWidth);
    out->height = uint32_t(section.dsBm.bmHeight);
    BITMAPINFO format = {};
    format.bmiHeader = {sizeof(BITMAPINFOHEADER), LONG(out->width), -LONG(out->height), 1, 32, BI_RGB};
    out->pixels.assign(size_t(out->width) * out->height, 0);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDIBits(screen, bitmap, 0, out->height, out->pixels.data(), &format, DIB_RGB_COLORS),
              int(out->height));
    ReleaseDC(nullptr, screen);
    const uint32_t* memory = static_cast<const uint32_t*>(section.dsBm.bmBits);
    out->topDown = memory && std::memcmp(memory, out->pixels.data(), out->pixels.size() * 4) == 0;
}

inline Thumbnail Draw(IThumbnailProvider* provider, UINT size) {
    Thumbnail t;
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
    t.result = provider->GetThumbnail(size, &bitmap, &t.alpha);
    if (SUCCEEDED(t.result) && bitmap) {
        ReadBitmap(bitmap, &t);
        DeleteObject(bitmap);
    } else {
        EXPECT_EQ(bitmap, nullptr) << "a failed call hands out no bitmap";
    }
    return t;
}

inline IStream* MemoryStream(const std::string& bytes) {
    return SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), UINT(bytes.size()));
}

// The image thumbnail of the bytes, given as a memory stream.
inline Thumbnail ImageThumbnail(const std::string& bytes, HRESULT* initialized = nullptr) {
    Thumbnail t;
    IInitializeWithStream* init = ImageServer().Create<IInitializeWithStream>(kIidInitializeWithStream);
    if (!init) return t;
    IStream* stream = MemoryStream(bytes);
    const HRESULT r = init->Initialize(stream, STGM_READ);
    stream->Release();
    if (initialized) *initialized = r;
    IThumbnailProvider* provider = nullptr;
    init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider));
    init->Release();
    if (!provider) return t;
    t = SUCCEEDED(r) ? Draw(provider, 256) : t;
    if (FAILED(r)) t.result = r;
    provider->Release();
    return t;
}

// A fresh folder for files written by one test, removed with the object.
struct Folder {
    std::filesystem::path path;
    Folder() {
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("varnok-thumbnails-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
        // An earlier run with the same process id may have left a copy that
        // was still loaded when it tried to remove it.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::wstring Write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path file = path / name;
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        return file.wstring();
    }
};

// The mesh thumbnail of a file at the given size.
inline Thumbnail MeshThumbnail(const std::wstring& path, UINT size, HRESULT* initialized = nullptr) {
    Thumbnail t;
    IInitializeWithFile* init = MeshServer().Create<IInitializeWithFile>(kIidInitializeWithFile);
    if (!init) return t;
    const HRESULT r = init->Initialize(path.c_str(), STGM_READ);
    if (initialized) *initialized = r;
    IThumbnailProvider* provider = nullptr;
    init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider));
    init->Release();
    if (!provider) return t;
    t = Draw(provider, size);
    provider->Release();
    return t;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The process's working set sampled every 5 ms on a thread of its own while
// a call runs: the call's peak is the largest sample less the one before it.
struct MemorySampler {
    volatile LONG running = 1;
    volatile SIZE_T peak = 0;
    HANDLE thread = nullptr;
    static SIZE_T WorkingSet() {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
        return counters.WorkingSetSize;
    }
    SIZE_T before = WorkingSet();
    MemorySampler() {
        peak = before;
        thread = CreateThread(
            nullptr, 0,
            [](void* context) -> DWORD {
                MemorySampler* m = static_cast<MemorySampler*>(context);
                while (m->running) {
                    const SIZE_T now = WorkingSet();
                    if (now > m->peak) m->peak = now;
                    Sleep(5);
                }
                return 0;
            },
            this, 0, nullptr);
    }
    // Megabytes above the start.
    double Stop() {
        InterlockedExchange(&running, 0);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        const SIZE_T now = WorkingSet();
        return double((now > peak ? now : peak) - before) / 1048576.0;
    }
};

}  // namespace server_support
