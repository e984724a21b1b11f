// The COM plumbing both thumbnail servers share, checked through their
// exports: class objects, object identity and counts, unloading, and the keys
// registration writes under the current user.
#include "tests/thumbnails/server_support.h"

namespace {

using namespace server_support;

// One row per server, so each test can run the same steps against both. The server is held as a
// function, not a reference, so it is fetched when a test calls it rather than when the table is
// built.
struct ServerCase {
    const char* name;
    Server& (*server)();
    const IID* initializeIid;
    // The initialise interface of the other server. Objects of this row's server must answer it
    // with E_NOINTERFACE.
    const IID* otherInitializeIid;
    // Appended to the registry path of the class and compared as text with each handler's default
    // value, so braces and letter case must match what the server writes.
    const wchar_t* clsidText;
    const wchar_t* description;
    // Each entry keeps its leading dot because it is pasted straight after "Software\\Classes\\".
    // The registration test calls back() on the list, so it must not be empty.
    std::vector<std::wstring> extensions;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The two rows hold the same two initialise IIDs in swapped order.
const std::vector<ServerCase>& Servers() {
    static const std::vector<ServerCase> cases = {
        {"mesh", MeshServer, &kIidInitializeWithFile, &kIidInitializeWithStream,
         L"{4DFBBC4C-3EDF-4D5A-89C9-4A1997D034DE}", L"Thumbnails of 3D Files", {L".stl", L".wrl", L".wrz"}},
        {"image", ImageServer, &kIidInitializeWithStream, &kIidInitializeWithFile,
         L"{A88AE722-466A-4313-852C-88F267B7199D}", L"Thumbnails for legacy image formats",
         {L".bmp", L".016", L".256", L".iff", L".iff8", L".iff24", L".lbm", L".ilbm", L".ilbm24", L".ilbm128",
          L".ilbm256", L".ham", L".ham6", L".ham8", L".sham", L".pbm", L".acbm", L".pcx", L".pcc", L".spr",
          L".tim", L".wad"}},
    };
    return cases;
}

TEST(ComServer, TheTwoServersHaveDifferentClassesAndRefuseEachOther) {
    EXPECT_NE(std::memcmp(&kMeshClsid, &kImageClsid, sizeof(CLSID)), 0);
    for (const ServerCase& c : Servers()) {
        SCOPED_TRACE(c.name);
        Server& server = c.server();
        ASSERT_TRUE(server.Loaded());
        // The server's own class id is skipped, which leaves two wrong ids for each server: the
        // other server's class, and an interface id that is no class at all.
        for (const CLSID* wrong : {&kMeshClsid, &kImageClsid, &IID_IClassFactory}) {
            if (std::memcmp(wrong, &server.clsid, sizeof(CLSID)) == 0) continue;
            // A non-null marker. Had the pointer started as null, the check below could not show
            // that the refusing call cleared it.
            void* object = reinterpret_cast<void*>(1);
            EXPECT_EQ(server.getClassObject(*wrong, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
            EXPECT_EQ(object, nullptr);
        }
        // The class object answers only for its own interfaces.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(server.getClassObject(server.clsid, kIidThumbnailProvider, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
        // Refused requests must leave no reference behind, or the server could not be unloaded
        // from here on.
        EXPECT_EQ(server.canUnloadNow(), S_OK);
    }
}

TEST(ComServer, UnloadingFollowsFactoriesLocksAndObjects) {
    for (const ServerCase& c : Servers()) {
        SCOPED_TRACE(c.name);
        Server& server = c.server();
        ASSERT_TRUE(server.Loaded());
        // The steps below read the unload answer as a running count, so they need a server with
        // nothing outstanding. An object leaked by an earlier test stops this one here.
        ASSERT_EQ(server.canUnloadNow(), S_OK);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(server.getClassObject(server.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        EXPECT_EQ(server.canUnloadNow(), S_FALSE);
        IUnknown* unknown = nullptr;
        ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        // The factory has a single identity: asking for IUnknown gives the same address and raises
        // the count from 1 to 2, so the release below must answer 1.
        EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(factory));
        EXPECT_EQ(unknown->Release(), 1u);
        void* nothing = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->QueryInterface(kIidThumbnailProvider, &nothing), E_NOINTERFACE);
        EXPECT_EQ(nothing, nullptr);

        // Aggregation is refused; an interface the object lacks frees it again.
        int outerObject = 0;  // never called: aggregation is refused first
        nothing = reinterpret_cast<void*>(1);
        // IID_IUnknown is the interface COM demands when aggregating, so the outer object is the
        // one reason left to refuse.
        EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(&outerObject), IID_IUnknown, &nothing),
                  CLASS_E_NOAGGREGATION);
        EXPECT_EQ(nothing, nullptr);
        nothing = reinterpret_cast<void*>(1);
        // The factory is asked for a real interface that belongs to the other server's objects. If
        // the half-made object were leaked, the final unload check would answer S_FALSE.
        EXPECT_EQ(factory->CreateInstance(nullptr, *c.otherInitializeIid, &nothing), E_NOINTERFACE);
        EXPECT_EQ(nothing, nullptr);

        // A lock keeps the server loaded after the factory goes.
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        // The factory is gone after this, so the S_FALSE that follows can come from the lock
        // alone.
        EXPECT_EQ(factory->Release(), 0u);
        EXPECT_EQ(server.canUnloadNow(), S_FALSE);
        // Unlocking needs a factory, and a fresh one will do: the lock belongs to the server, not
        // to the factory it was taken through.
        ASSERT_EQ(server.getClassObject(server.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);

        // An object outlives its factory and keeps the server loaded until its last release.
        IUnknown* provider = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&provider)), S_OK);
        EXPECT_EQ(factory->Release(), 0u);
        EXPECT_EQ(server.canUnloadNow(), S_FALSE);
        EXPECT_EQ(provider->Release(), 0u);
        EXPECT_EQ(server.canUnloadNow(), S_OK);
    }
}

TEST(ComServer, TheTwoInterfacesOfOneObjectShareOneCount) {
    for (const ServerCase& c : Servers()) {
        SCOPED_TRACE(c.name);
        Server& server = c.server();
        ASSERT_TRUE(server.Loaded());
        // Typed as IUnknown because the test needs just QueryInterface, AddRef and Release, which
        // sit at the start of every COM interface.
        IUnknown* init = server.Create<IUnknown>(*c.initializeIid);
        ASSERT_NE(init, nullptr);
        IThumbnailProvider* provider = nullptr;
        ASSERT_EQ(init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider)), S_OK);
        EXPECT_NE(static_cast<void*>(provider), static_cast<void*>(init));
        // Two pointers side by side: the provider is the second.
        EXPECT_EQ(reinterpret_cast<char*>(provider) - reinterpret_cast<char*>(init), ptrdiff_t(sizeof(void*)));
        IUnknown* back = nullptr;
        ASSERT_EQ(provider->QueryInterface(*c.initializeIid, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back, init);
        IUnknown* unknown = nullptr;
        ASSERT_EQ(init->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        // COM identity requires one IUnknown address per object, whichever interface is asked.
        // Here it is the provider's address, even when asked through init.
        EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(provider));
        void* nothing = reinterpret_cast<void*>(1);
        // A refused query must not add a reference, or each count below would be one too high.
        EXPECT_EQ(provider->QueryInterface(*c.otherInitializeIid, &nothing), E_NOINTERFACE);
        EXPECT_EQ(nothing, nullptr);
        // Four references, counted down alternately through both interfaces.
        EXPECT_EQ(provider->AddRef(), 5u);
        EXPECT_EQ(init->Release(), 4u);
        EXPECT_EQ(unknown->Release(), 3u);
        EXPECT_EQ(back->Release(), 2u);
        EXPECT_EQ(provider->Release(), 1u);
        EXPECT_EQ(server.canUnloadNow(), S_FALSE);
        EXPECT_EQ(provider->Release(), 0u);
        EXPECT_EQ(server.canUnloadNow(), S_OK);
    }
}

// Reads a value under the current user; a null name means the key's default value. Status ends as
// success only for a REG_SZ whose size fits its text exactly: "Apartment" has 9 characters, so 20
// bytes must be stored. Callers check text and status separately.
std::wstring ReadString(const std::wstring& subkey, const wchar_t* name, LSTATUS* status) {
    wchar_t text[1024] = {};
    // bytes goes in as the size of the buffer and comes back as the size of the data. A value too
    // long for 1024 characters comes back as an error status.
    DWORD bytes = sizeof text, type = 0;
    *status = RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), name, RRF_RT_ANY, &type, text, &bytes);
    if (*status == ERROR_SUCCESS && type != REG_SZ) *status = ERROR_INVALID_DATATYPE;
    // The stored size includes the terminating zero.
    if (*status == ERROR_SUCCESS && bytes != (wcslen(text) + 1) * sizeof(wchar_t)) *status = ERROR_INVALID_DATA;
    return text;
}

// Any failure to open counts as absent, including a key that exists but may not be read.
bool KeyExists(const std::wstring& subkey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

TEST(Registration, WritesTheClassAndEveryExtensionUnderTheCurrentUserAndUnregistersBoth) {
    for (const ServerCase& c : Servers()) {
        SCOPED_TRACE(c.name);
        Server& server = c.server();
        ASSERT_TRUE(server.Loaded());
        const std::wstring classKey = std::wstring(L"Software\\Classes\\CLSID\\") + c.clsidText;
        RegDeleteTreeW(HKEY_CURRENT_USER, classKey.c_str());
        // Nothing there to delete: the failed deletion's HRESULT.
        EXPECT_EQ(server.unregisterServer(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

        ASSERT_EQ(server.registerServer(), S_OK);
        LSTATUS status;
        EXPECT_EQ(ReadString(classKey, nullptr, &status), c.description);
        EXPECT_EQ(status, ERROR_SUCCESS);
        wchar_t modulePath[MAX_PATH * 4];
        ASSERT_GT(GetModuleFileNameW(server.module, modulePath, MAX_PATH * 4), 0u);
        EXPECT_EQ(ReadString(classKey + L"\\InprocServer32", nullptr, &status), modulePath);
        EXPECT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(ReadString(classKey + L"\\InprocServer32", L"ThreadingModel", &status), L"Apartment");
        EXPECT_EQ(status, ERROR_SUCCESS);
        DWORD isolation = 0, bytes = sizeof isolation;
        const LSTATUS isolationStatus = RegGetValueW(HKEY_CURRENT_USER, classKey.c_str(), L"DisableProcessIsolation",
                                                     RRF_RT_REG_DWORD, nullptr, &isolation, &bytes);
        if (std::string(c.name) == "mesh") {  // the mesh server runs inside the shell
            EXPECT_EQ(isolationStatus, ERROR_SUCCESS);
            EXPECT_EQ(isolation, 1u);
        } else {
            EXPECT_NE(isolationStatus, ERROR_SUCCESS);
        }
        for (const std::wstring& extension : c.extensions) {
            SCOPED_TRACE(std::string(extension.begin(), extension.end()));
            const std::wstring handler =
                L"Software\\Classes\\" + extension + L"\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";
            EXPECT_EQ(ReadString(handler, nullptr, &status), c.clsidText);
            EXPECT_EQ(status, ERROR_SUCCESS);
        }

        // Another handler took over the first extension since, and the last
        // extension's key holds a value of its own (a program id).
        const std::wstring kHandler = L"\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";
        const std::wstring taken = L"Software\\Classes\\" + c.extensions.front() + kHandler;
        const wchar_t other[] = L"{01234567-89AB-CDEF-0123-456789ABCDEF}";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, taken.c_str(), nullptr, REG_SZ, other, sizeof other),
                  ERROR_SUCCESS);
        const std::wstring owned = L"Software\\Classes\\" + c.extensions.back();
        const wchar_t program[] = L"someone.file";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, owned.c_str(), nullptr, REG_SZ, program, sizeof program),
                  ERROR_SUCCESS);

        // Unregistration removes the class tree and every handler key naming
        // it, with the keys it leaves empty; the other handler and the other
        // value stay.
        EXPECT_EQ(server.unregisterServer(), S_OK);
        EXPECT_FALSE(KeyExists(classKey));
        EXPECT_EQ(ReadString(taken, nullptr, &status), other);
        EXPECT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(ReadString(owned, nullptr, &status), program);
        EXPECT_EQ(status, ERROR_SUCCESS);
        for (size_t i = 1; i < c.extensions.size(); ++i) {
            SCOPED_TRACE(std::string(c.extensions[i].begin(), c.extensions[i].end()));
            const std::wstring extension = L"Software\\Classes\\" + c.extensions[i];
            EXPECT_FALSE(KeyExists(extension + kHandler));
            EXPECT_FALSE(KeyExists(extension + L"\\ShellEx"));
            EXPECT_EQ(KeyExists(extension), i + 1 == c.extensions.size());
        }
        // Unregistering again finds no class, and leaves the other handler.
        EXPECT_EQ(server.unregisterServer(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(ReadString(taken, nullptr, &status), other);
        RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + c.extensions.front()).c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, owned.c_str());
    }
}

TEST(Registration, AServerOnALongPathRegistersThatWholePath) {
    // Longer than the 256 characters a short buffer would keep.
    Folder folder;
    std::filesystem::path deep = folder.path;
    // Six folders of 50 letters, "aaa…" to "fff…", add 306 characters with their separators, while
    // each name stays within the file system's limit for one component.
    for (int i = 0; i < 6; ++i) deep /= std::string(50, char('a' + i));
    std::filesystem::create_directories(deep);
    const std::filesystem::path copy = deep / "VarnokImageThumbnailer.dll";
    // Wine cannot remove a folder this deep, and gives the next run the same
    // process id, so the copy of an earlier run may still be there.
    std::filesystem::copy_file(Deliverable(L"VarnokImageThumbnailer.dll"), copy,
                               std::filesystem::copy_options::overwrite_existing);
    // Guards the setup: with a shorter path the test could pass without reaching the case it is
    // for.
    ASSERT_GT(copy.wstring().size(), 300u);
    HMODULE module = LoadLibraryW(copy.wstring().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto registerServer =
        reinterpret_cast<PlainFunction>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    auto unregisterServer =
        reinterpret_cast<PlainFunction>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
    ASSERT_EQ(registerServer(), S_OK);
    wchar_t loaded[1024];
    // A result above 300 shows that the long path came back, and it becomes the text to compare
    // with the registry.
    ASSERT_GT(GetModuleFileNameW(module, loaded, 1024), 300u);
    LSTATUS status;
    // The copy has the same class id as the image row in Servers(), so registering it replaces
    // whatever stood under that key.
    EXPECT_EQ(ReadString(L"Software\\Classes\\CLSID\\{A88AE722-466A-4313-852C-88F267B7199D}\\InprocServer32",
                         nullptr, &status),
              loaded);
    EXPECT_EQ(status, ERROR_SUCCESS);
    // Has to run before FreeLibrary, because the function's code lives in the module.
    EXPECT_EQ(unregisterServer(), S_OK);
    FreeLibrary(module);
}

}  // namespace
