// The UI test driver: starts Varnok Viewer, finds its window and reads what
// a person would see through cross-process messages, window captures and (for
// menus) a reader loaded into the viewer; real keystrokes go through X with
// xdotool. Screenshots go to the artifacts folder. Shared by the UI tests of
// the window and of opening files.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include "tests/win/menu_reader.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace viewer_test {

inline std::wstring Widen(const char* text) { return text ? std::wstring(text, text + strlen(text)) : std::wstring(); }

// A folder named by the test's environment; a Unix path becomes a Wine drive path.
inline std::wstring FolderFromEnvironment(const char* name) {
    std::wstring path = Widen(getenv(name));
    if (path.empty()) return L".";
    if (path[0] == L'/') path = L"Z:" + path;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

inline std::wstring ViewerPath() { return FolderFromEnvironment("VARNOK_DELIVERABLES") + L"\\VarnokViewer.exe"; }

inline std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else {
            char escaped[12];
            snprintf(escaped, sizeof(escaped), "\\u%04X", unsigned(c));
            out += escaped;
        }
    }
    return out;
}

// Memory inside the viewer for messages whose parameters point at records.
struct RemoteBuffer {
    HANDLE process;
    void* address = nullptr;
    size_t size;

    RemoteBuffer(HANDLE process, size_t size) : process(process), size(size) {
        address = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~RemoteBuffer() {
        if (address) VirtualFreeEx(process, address, 0, MEM_RELEASE);
    }
    template <typename T>
    T* At(size_t offset = 0) const {
        return reinterpret_cast<T*>(static_cast<char*>(address) + offset);
    }
    bool Write(const void* bytes, size_t length, size_t offset = 0) const {
        SIZE_T written = 0;
        return WriteProcessMemory(process, At<char>(offset), bytes, length, &written) && written == length;
    }
    bool Read(void* bytes, size_t length, size_t offset = 0) const {
        SIZE_T read = 0;
        return ReadProcessMemory(process, At<char>(offset), bytes, length, &read) && read == length;
    }
};

// The Unix path of a Windows path, through the conversion Wine's kernel32
// exports; empty without it.
inline std::string UnixPathOf(const std::wstring& path) {
    using Convert = char*(CDECL*)(const wchar_t*);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* converted = convert ? convert(path.c_str()) : nullptr;
    if (!converted) return std::string();
    std::string unixPath = converted;
    HeapFree(GetProcessHeap(), 0, converted);
    return unixPath;
}

// Runs a Linux program (xdotool, python3) from the Windows side to its end;
// true when it exited with 0. Wine starts it beside the Windows processes and
// signals its process handle at once, so a shell runs it and writes its exit
// status into a file when it ends, and that file is waited for: two xdotool
// runs that overlap would press the same key while it is down, and X would
// make one key press of the two. The command line holds no double quotes.
inline bool RunUnixProgram(const std::wstring& commandLine) {
    static unsigned runs = 0;
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring status = std::wstring(temp) + L"varnok-unix-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(++runs);
    DeleteFileW(status.c_str());
    const std::string unixStatus = UnixPathOf(status);
    if (unixStatus.empty()) {
        ADD_FAILURE() << "no Unix path for " << Narrow(status);
        return false;
    }
    const std::wstring unixStatusW = Widen(unixStatus.c_str());
    // Written aside and renamed: the file is whole once it is there.
    std::wstring command = L"/bin/sh -c \"" + commandLine + L"; echo $? > '" + unixStatusW + L".part' && mv '" +
                           unixStatusW + L".part' '" + unixStatusW + L"'\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start " << Narrow(commandLine) << ": error " << GetLastError();
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    FILE* file = nullptr;
    for (int waited = 0; waited < 30000 && !(file = _wfopen(status.c_str(), L"r")); waited += 10) Sleep(10);
    if (!file) {
        ADD_FAILURE() << Narrow(commandLine) << " did not end within 30 s";
        return false;
    }
    int exitCode = -1;
    const bool read = fscanf(file, "%d", &exitCode) == 1;
    fclose(file);
    DeleteFileW(status.c_str());
    if (!read || exitCode != 0) {
        ADD_FAILURE() << Narrow(commandLine) << " exited with " << exitCode;
        return false;
    }
    return true;
}

// Pixels of a dialog-unit size for the viewer's dialog font, measured on a
// dialog of this process made with the same font.
struct DialogUnits {
    int x2 = 0, y2 = 0, y3 = 0, y14 = 0, x3 = 0, x5 = 0;
};

inline DialogUnits MeasureDialogUnits() {
    std::vector<WORD> t;
    auto dword = [&t](DWORD v) {
        t.push_back(WORD(v));
        t.push_back(WORD(v >> 16));
    };
    auto text = [&t](const wchar_t* s) {
        for (; *s; ++s) t.push_back(WORD(*s));
        t.push_back(0);
    };
    t.push_back(1);
    t.push_back(0xFFFF);
    dword(0);
    dword(0);
    dword(WS_POPUP | DS_SHELLFONT);
    t.push_back(0);  // no controls
    for (int i = 0; i < 4; ++i) t.push_back(10);
    t.push_back(0);
    t.push_back(0);
    text(L"");
    t.push_back(8);
    t.push_back(400);
    t.push_back(0);  // italic and character set
    text(L"MS Shell Dlg 2");
    HWND dialog = CreateDialogIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(t.data()), nullptr,
        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    DialogUnits units;
    if (!dialog) return units;
    auto pixels = [dialog](int w, int h) {
        RECT r = {0, 0, w, h};
        MapDialogRect(dialog, &r);
        return r;
    };
    units.x2 = pixels(2, 2).right;
    units.y2 = pixels(2, 2).bottom;
    units.y3 = pixels(0, 3).bottom;
    units.y14 = pixels(0, 14).bottom;
    units.x3 = pixels(3, 0).right;
    units.x5 = pixels(5, 0).right;
    DestroyWindow(dialog);
    return units;
}

// ---- PNG writing for the screenshot (stored deflate blocks; no library) ----

inline uint32_t Crc32(const uint8_t* bytes, size_t length, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void PutBigEndian(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(value >> shift));
}

inline void PutChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
    PutBigEndian(out, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out->insert(out->end(), body.begin(), body.end());
    PutBigEndian(out, Crc32(body.data(), body.size()));
}

// rgb: width x height x 3 bytes, top row first.
inline bool WritePng(const std::wstring& path, int width, int height, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        raw.insert(raw.end(), rgb.begin() + size_t(y) * width * 3, rgb.begin() + size_t(y + 1) * width * 3);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
        if (last) break;
    }
    PutBigEndian(&z, (b << 16) | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBigEndian(&header, uint32_t(width));
    PutBigEndian(&header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    PutChunk(&png, "IHDR", header);
    PutChunk(&png, "IDAT", z);
    PutChunk(&png, "IEND", {});
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    const bool ok = fwrite(png.data(), 1, png.size(), file) == png.size();
    return fclose(file) == 0 && ok;
}

// What a window shows, as 0x00RRGGBB values, top row first.
struct Capture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Outside the capture: a value no 24-bit pixel has.
    uint32_t At(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height ? pixels[size_t(y) * width + x] : 0xFFFFFFFFu;
    }
};

// The pixels of a rectangle of a DC (x, y its top left corner in the DC),
// 0x00RRGGBB, top row first; empty when the DC cannot be read.
inline Capture CaptureFromDC(HDC source, int x, int y, int width, int height) {
    Capture capture;
    if (!source || width <= 0 || height <= 0) return capture;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(source);
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY)) {
        GdiFlush();
        const uint32_t* bgra = static_cast<const uint32_t*>(bits);
        capture.width = width;
        capture.height = height;
        capture.pixels.assign(bgra, bgra + size_t(width) * height);
        for (uint32_t& pixel : capture.pixels) pixel &= 0xFFFFFF;
    }
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
    return capture;
}

// Pixels are read through the top-level window's DC: that of a child in
// another process gives none under Wine.
inline Capture CaptureOnce(HWND window, bool whole) {
    HWND top = whole ? window : GetAncestor(window, GA_ROOT);
    RECT frame = {}, client = {};
    GetWindowRect(top, &frame);
    if (whole) {
        client = frame;
    } else {
        GetClientRect(window, &client);
        MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    }
    const int width = client.right - client.left, height = client.bottom - client.top;
    HDC source = GetWindowDC(top);
    const Capture capture = CaptureFromDC(source, client.left - frame.left, client.top - frame.top, width, height);
    if (source) ReleaseDC(top, source);
    return capture;
}

// The whole window (frame included) or the client area of one of its
// controls, once what was invalidated has been painted: the window is asked
// to paint now, and the capture is taken again until two agree.
inline Capture CaptureWindow(HWND window, bool whole) {
    HWND top = GetAncestor(window, GA_ROOT);
    RedrawWindow(top, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    SendMessageTimeoutW(top, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
    Capture capture = CaptureOnce(window, whole);
    for (int attempt = 0; attempt < 20; ++attempt) {
        Sleep(30);
        Capture again = CaptureOnce(window, whole);
        const bool stable = again.pixels == capture.pixels;
        capture = std::move(again);
        if (stable) break;
    }
    return capture;
}

inline bool SaveArtifact(const wchar_t* name, const Capture& capture) {
    std::vector<uint8_t> rgb(capture.pixels.size() * 3);
    for (size_t i = 0; i < capture.pixels.size(); ++i) {
        rgb[3 * i] = uint8_t(capture.pixels[i] >> 16);
        rgb[3 * i + 1] = uint8_t(capture.pixels[i] >> 8);
        rgb[3 * i + 2] = uint8_t(capture.pixels[i]);
    }
    const std::wstring folder = FolderFromEnvironment("VARNOK_ARTIFACTS");
    CreateDirectoryW(folder.c_str(), nullptr);
    return WritePng(folder + L"\\" + name, capture.width, capture.height, rgb);
}

// ---- the viewer as seen from outside ----

struct Viewer {
    PROCESS_INFORMATION process = {};
    HWND window = nullptr;
    bool started = false;

    ~Viewer() {
        if (started && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 99);
        if (started) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }

    // Ready once the window is visible and its initialization has filled the
    // tabs and the combo box (the window can be found before its children exist).
    bool Start(const std::wstring& arguments = L"") {
        std::wstring command = L"\"" + ViewerPath() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return false;
        started = true;
        for (int attempt = 0; attempt < 400; ++attempt) {
            window = FindOwnWindow();
            if (window && IsWindowVisible(window) && Control(27) && SendMessageW(Control(26), CB_GETCOUNT, 0, 0) == 4 &&
                SendMessageW(Control(25), TCM_GETITEMCOUNT, 0, 0) == 5)
                return true;
            Sleep(25);
        }
        return false;
    }

    // The dialog of this process whose title begins with the program's name
    // (a loaded file adds its name).
    HWND FindOwnWindow() const {
        for (HWND w = FindWindowW(L"#32770", nullptr); w; w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            wchar_t title[32] = {};
            GetWindowTextW(w, title, 32);
            if (owner == process.dwProcessId && wcsncmp(title, L"Varnok Viewer", 13) == 0) return w;
        }
        return nullptr;
    }

    HWND Control(int id) const { return GetDlgItem(window, id); }

    // A control's window rectangle in the main window's client coordinates.
    RECT Place(int id) const {
        RECT r = {};
        GetWindowRect(Control(id), &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    RECT Client() const {
        RECT r = {};
        GetClientRect(window, &r);
        return r;
    }

    HWND Focus() const {
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        GetGUIThreadInfo(process.dwThreadId, &info);
        return info.hwndFocus;
    }

    // Posted input goes through the viewer's message loop like typed keys.
    void PostKey(HWND target, UINT key) {
        PostMessageW(target, WM_KEYDOWN, key, 1);
        PostMessageW(target, WM_KEYUP, key, 0xC0000001);
        Settle();
    }

    // Waits until the viewer has handled what was sent and posted so far (sent
    // messages overtake posted ones, hence the pause first).
    void Settle() const {
        Sleep(60);
        for (int i = 0; i < 3; ++i) SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
    }

    // Resizes the window and waits until the layout has run.
    void Resize(int width, int height) {
        SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Settle();
    }

    DWORD WaitForExit(DWORD milliseconds = 20000) const {
        if (WaitForSingleObject(process.hProcess, milliseconds) != WAIT_OBJECT_0) return 0xFFFFFFFF;
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }

    // Real keystrokes through X to the viewer's window.
    bool TypeKeys(const wchar_t* keys) const {
        const uintptr_t xWindow = uintptr_t(GetPropW(window, L"__wine_x11_whole_window"));
        if (!xWindow) return false;
        return RunUnixProgram(L"/usr/bin/xdotool windowfocus --sync " + std::to_wstring(xWindow) +
                              L" key --delay 50 " + keys);
    }

    std::wstring TabText(int index) const {
        RemoteBuffer remote(process.hProcess, sizeof(TCITEMW) + 512);
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = remote.At<wchar_t>(sizeof(TCITEMW));
        item.cchTextMax = 200;
        remote.Write(&item, sizeof(item));
        if (!SendMessageW(Control(25), TCM_GETITEMW, index, LPARAM(remote.address))) return L"<none>";
        wchar_t text[256] = {};
        remote.Read(text, 400, sizeof(TCITEMW));
        return text;
    }

    RECT TabDisplayArea() const {
        RemoteBuffer remote(process.hProcess, sizeof(RECT));
        RECT r = Place(25);
        remote.Write(&r, sizeof(r));
        SendMessageW(Control(25), TCM_ADJUSTRECT, FALSE, LPARAM(remote.address));
        remote.Read(&r, sizeof(r));
        return r;
    }

    std::wstring Title() const {
        wchar_t title[512] = {};
        GetWindowTextW(window, title, 512);
        return title;
    }

    // The text of a control of the viewer (the system carries the message over).
    std::wstring ControlText(int id) const {
        const LRESULT length = SendMessageW(Control(id), WM_GETTEXTLENGTH, 0, 0);
        std::wstring text(size_t(length) + 1, L'\0');
        const LRESULT copied = SendMessageW(Control(id), WM_GETTEXT, WPARAM(text.size()), LPARAM(&text[0]));
        text.resize(size_t(copied));
        return text;
    }
    std::wstring Diagnostics() const { return ControlText(19); }

    std::vector<std::wstring> SubImageLines() const {
        std::vector<std::wstring> lines;
        HWND list = Control(20);
        const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            std::wstring line(size_t(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
            line.resize(size_t(SendMessageW(list, LB_GETTEXT, i, LPARAM(&line[0]))));
            lines.push_back(line);
        }
        return lines;
    }

    bool ProgressShown() const { return IsWindowVisible(Control(18)) != 0; }
    LRESULT ProgressPosition() const { return SendMessageW(Control(18), PBM_GETPOS, 0, 0); }

    // Polls until the condition holds (true) or the time is up (false).
    template <typename Condition>
    bool WaitUntil(Condition condition, DWORD milliseconds = 20000) const {
        for (DWORD waited = 0; waited < milliseconds; waited += 20) {
            if (condition()) return true;
            Sleep(20);
        }
        return condition();
    }

    // A loaded document hides the progress bar; a failed load leaves it and
    // puts its texts into the box.
    bool WaitForLoaded() const {
        const bool loaded = WaitUntil([this] { return !ProgressShown(); });
        Settle();
        return loaded;
    }
    bool WaitForFailure() const {
        const bool texts = WaitUntil([this] { return !Diagnostics().empty(); });
        Settle();
        return texts && ProgressShown();
    }

    // Drops one file on the window as the shell would: a DROPFILES block in
    // the viewer's memory. The viewer releases it with the drop handle.
    void DropFile(const std::wstring& path) {
        std::vector<uint8_t> block(sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t), 0);
        DROPFILES* header = reinterpret_cast<DROPFILES*>(block.data());
        header->pFiles = sizeof(DROPFILES);
        header->fWide = TRUE;
        memcpy(block.data() + sizeof(DROPFILES), path.c_str(), path.size() * sizeof(wchar_t));
        void* remote =
            VirtualAllocEx(process.hProcess, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        SIZE_T written = 0;
        WriteProcessMemory(process.hProcess, remote, block.data(), block.size(), &written);
        PostMessageW(window, WM_DROPFILES, WPARAM(remote), 0);
        Settle();
    }

    // The system carries the queried message over to the viewer's process.
    LRESULT KeyQuery(HWND view, UINT message, WPARAM key) const {
        MSG queried = {};
        queried.hwnd = view;
        queried.message = message;
        queried.wParam = key;
        queried.lParam = 1;
        return SendMessageW(view, WM_GETDLGCODE, key, LPARAM(&queried));
    }
};

// Runs an export of the test helper library inside the viewer, on its main
// thread, on a block of memory: in is copied in, the block is read back into
// out. A message hook brings the library in and makes the call. No thread is
// made in the viewer: under Wine a thread made from outside can wait forever
// when the viewer is busy just then (the request is carried by a signal that
// may interrupt the viewer inside the C library).
inline bool RunInViewer(const Viewer& viewer, const char* exportName, const void* in, void* out, size_t size) {
    const std::wstring library = FolderFromEnvironment("VARNOK_TEST_PROGRAMS") + L"\\viewer_menu_reader.dll";
    HMODULE local = LoadLibraryW(library.c_str());
    if (!local) return false;
    auto hook = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(local, "RunTestCallHook")));
    const UINT message = RegisterWindowMessageW(kTestCallMessage);
    if (!hook || !message) return false;
    TestCall call = {};
    strncpy(call.exportName, exportName, sizeof(call.exportName) - 1);
    RemoteBuffer block(viewer.process.hProcess, sizeof(TestCall) + size);
    if (!block.address || !block.Write(&call, sizeof(call)) || (in && !block.Write(in, size, sizeof(TestCall)))) {
        return false;
    }
    HHOOK installed = SetWindowsHookExW(WH_GETMESSAGE, hook, local, viewer.process.dwThreadId);
    if (!installed) return false;
    PostMessageW(viewer.window, message, 0, LPARAM(block.address));
    const bool done = viewer.WaitUntil([&] { return block.Read(&call, sizeof(call)) && call.done; }, 10000);
    UnhookWindowsHookEx(installed);
    // A call still to come may write into the block: it stays.
    if (!done) block.address = nullptr;
    return done && block.Read(out, size, sizeof(TestCall));
}

// Menus cannot be read from another process under Wine: the reader runs inside.
inline bool ReadViewerMenu(const Viewer& viewer, MenuDump* dump) {
    return RunInViewer(viewer, "ReadMainMenu", nullptr, dump, sizeof(MenuDump));
}

// A control's notification to the main window, sent from inside the viewer
// (the system carries no notification records between processes). Gives the
// dialog's answer: TRUE when it handled the notification.
inline LRESULT NotifyMainWindow(const Viewer& viewer, const NMHDR& header) {
    MainWindowNotification block = {header, 0};
    if (!RunInViewer(viewer, "NotifyMainWindow", &block, &block, sizeof(block))) return -1;
    return block.answer;
}

class ViewerUi : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(viewer.Start()) << "the viewer's window did not become ready"; }
    Viewer viewer;
};

// Where a picture of w x h stands after centring in a client of cw x ch, at 1:1.
inline POINT CentredOrigin(uint32_t w, uint32_t h, int cw, int ch) {
    auto axis = [](int64_t pixels, int client) {
        int64_t offset = (pixels / 2 - client / 2) * 16;
        const int64_t extent = pixels * 16, visible = int64_t(client) * 16;
        if (extent - offset < 512) {
            offset = extent - 512;
        } else if (-offset > visible - 512) {
            offset = 512 - visible;
        }
        return int(-offset >> 4);
    };
    return {axis(w, cw), axis(h, ch)};
}

}  // namespace viewer_test
