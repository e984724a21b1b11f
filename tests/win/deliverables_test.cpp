// The deliverables load and start under Windows: the DLL entry accepts process
// attach and exports the four server functions; the viewer starts, shows its
// window and ends with exit code 0 when the window is closed.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

std::wstring Deliverable(const wchar_t* name) {
    const char* folder = getenv("VARNOK_DELIVERABLES");
    std::wstring path = folder ? std::wstring(folder, folder + strlen(folder)) : L".";
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;  // Unix path under Wine
    return path + L"\\" + name;
}

TEST(Deliverables, ServersLoadAndExportTheComEntryPoints) {
    for (const wchar_t* name : {L"VarnokMeshThumbnailer.dll", L"VarnokImageThumbnailer.dll"}) {
        HMODULE server = LoadLibraryW(Deliverable(name).c_str());
        ASSERT_NE(server, nullptr) << "error " << GetLastError();
        for (const char* exported : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                     "DllUnregisterServer"}) {
            EXPECT_NE(GetProcAddress(server, exported), nullptr) << exported;
        }
        // A thread started after attach does not reach the entry (thread calls are off)
        // and the server keeps working.
        HANDLE thread = CreateThread(nullptr, 0, [](void*) -> DWORD { return 0; }, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
        EXPECT_TRUE(FreeLibrary(server));
    }
}

TEST(Deliverables, ViewerStartsAndClosesWithExitCodeZero) {
    std::wstring command = L"\"" + Deliverable(L"VarnokViewer.exe") + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process))
        << "error " << GetLastError();

    // Other tests may have viewers of their own open: take the window of this process.
    HWND window = nullptr;
    for (int attempt = 0; attempt < 300 && !window; ++attempt) {
        for (HWND w = FindWindowW(nullptr, L"Varnok Viewer"); w && !window;
             w = FindWindowExW(nullptr, w, nullptr, L"Varnok Viewer")) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == process.dwProcessId) window = w;
        }
        if (!window) Sleep(50);
    }
    ASSERT_NE(window, nullptr) << "the viewer's window did not appear";
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
    DWORD exitCode = 1234;
    GetExitCodeProcess(process.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// Everything linked, the viewer still fits a small budget.
TEST(Deliverables, ViewerIsUnder448KB) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW(Deliverable(L"VarnokViewer.exe").c_str(), GetFileExInfoStandard, &data));
    ASSERT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_LT(data.nFileSizeLow, 448u * 1024) << data.nFileSizeLow << " bytes";
}

}  // namespace
