// Drives Varnok Viewer from outside, as a person would see it: starts the
// program, finds its window and checks controls, menu, layout and keys through
// cross-process messages (and real keystrokes through X with xdotool), then
// leaves a screenshot in the artifacts folder. A new check is a TEST_F with a
// few calls of the helpers below.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include "image/image.h"
#include "tests/win/menu_reader.h"
#include "tests/win/viewer_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring Widen(const char* text) { return text ? std::wstring(text, text + strlen(text)) : std::wstring(); }

// A folder named by the test's environment; a Unix path becomes a Wine drive path.
std::wstring FolderFromEnvironment(const char* name) {
    std::wstring path = Widen(getenv(name));
    if (path.empty()) return L".";
    if (path[0] == L'/') path = L"Z:" + path;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

std::wstring ViewerPath() { return FolderFromEnvironment("VARNOK_DELIVERABLES") + L"\\VarnokViewer.exe"; }

std::string Narrow(const std::wstring& text) {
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

// Starts a Linux program (xdotool) from the Windows side. Wine runs it beside
// the Windows processes and reports no exit code for it, so this only says
// whether it started.
bool StartUnixProgram(const std::wstring& commandLine) {
    std::wstring command = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start " << Narrow(commandLine) << ": error " << GetLastError();
        return false;
    }
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// Pixels of a dialog-unit size for the viewer's dialog font, measured on a
// dialog of this process made with the same font.
struct DialogUnits {
    int x2 = 0, y2 = 0, y3 = 0, y14 = 0, x3 = 0, x5 = 0;
};

DialogUnits MeasureDialogUnits() {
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
    HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(t.data()),
                                             nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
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

uint32_t Crc32(const uint8_t* bytes, size_t length, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void PutBigEndian(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(value >> shift));
}

void PutChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
    PutBigEndian(out, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out->insert(out->end(), body.begin(), body.end());
    PutBigEndian(out, Crc32(body.data(), body.size()));
}

// rgb: width x height x 3 bytes, top row first.
bool WritePng(const std::wstring& path, int width, int height, const std::vector<uint8_t>& rgb) {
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

// The whole window (frame included) or the client area of one of its
// controls. Pixels are read through the top-level window's DC: that of a child
// in another process gives none under Wine.
Capture CaptureWindow(HWND window, bool whole) {
    Capture capture;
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
    if (BitBlt(memory, 0, 0, width, height, source, client.left - frame.left, client.top - frame.top, SRCCOPY)) {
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
    ReleaseDC(top, source);
    return capture;
}

bool SaveArtifact(const wchar_t* name, const Capture& capture) {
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

struct ControlExpectation {
    int id;
    const wchar_t* className;
    DWORD style;  // bits that must be set (beyond child)
    bool visibleAtStart;
};

// Creation order, which is also the z-order and the tab order.
const ControlExpectation kControls[] = {
    {16, L"ImageView", WS_BORDER | WS_TABSTOP, false},
    {17, L"MeshView", WS_BORDER | WS_TABSTOP, false},
    // The themed bar replaces its border by its own frame.
    {18, L"msctls_progress32", 0, true},
    {25, L"SysTabControl32", WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP, true},
    // The list shows its scroll bar (and the style bit) only when it needs one.
    {20, L"ListBox", WS_BORDER | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, false},
    {21, L"SysTreeView32", WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, false},
    {23, L"PaletteView", WS_BORDER | WS_TABSTOP, false},
    {24, L"SysListView32", WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_NOLABELWRAP, false},
    {19, L"Edit", WS_VSCROLL | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, true},
    // The combo box hands its scroll bar on to its drop-down list.
    {26, L"ComboBox", WS_TABSTOP | CBS_DROPDOWNLIST, false},
    {27, L"Static", SS_LEFT, false},
};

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
            if (window && IsWindowVisible(window) && Control(27) &&
                SendMessageW(Control(26), CB_GETCOUNT, 0, 0) == 4 && SendMessageW(Control(25), TCM_GETITEMCOUNT, 0, 0) == 5)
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
        return StartUnixProgram(L"/usr/bin/xdotool windowfocus --sync " + std::to_wstring(xWindow) +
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
        void* remote = VirtualAllocEx(process.hProcess, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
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

// Loads the menu reader into the viewer and runs it there (menus cannot be read
// from another process under Wine).
bool ReadViewerMenu(const Viewer& viewer, MenuDump* dump) {
    const std::wstring library = FolderFromEnvironment("VARNOK_TEST_PROGRAMS") + L"\\viewer_menu_reader.dll";
    HMODULE local = LoadLibraryW(library.c_str());
    if (!local) return false;
    const uintptr_t offset = uintptr_t(GetProcAddress(local, "ReadMainMenu")) - uintptr_t(local);
    // kernel32 lies at the same address in every process.
    auto loadLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
    RemoteBuffer path(viewer.process.hProcess, (library.size() + 1) * sizeof(wchar_t));
    RemoteBuffer block(viewer.process.hProcess, sizeof(MenuDump));
    path.Write(library.c_str(), (library.size() + 1) * sizeof(wchar_t));
    auto runRemote = [&viewer](LPTHREAD_START_ROUTINE start, void* parameter) {
        HANDLE thread = CreateRemoteThread(viewer.process.hProcess, nullptr, 0, start, parameter, 0, nullptr);
        if (!thread) return false;
        const bool done = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
        CloseHandle(thread);
        return done;
    };
    if (!runRemote(loadLibrary, path.address)) return false;
    uintptr_t remoteBase = 0;
    HMODULE modules[512];
    DWORD bytes = 0;
    EnumProcessModulesEx(viewer.process.hProcess, modules, sizeof(modules), &bytes, LIST_MODULES_ALL);
    for (DWORD i = 0; i < bytes / sizeof(HMODULE); ++i) {
        wchar_t name[MAX_PATH] = {};
        GetModuleBaseNameW(viewer.process.hProcess, modules[i], name, MAX_PATH);
        if (_wcsicmp(name, L"viewer_menu_reader.dll") == 0) remoteBase = uintptr_t(modules[i]);
    }
    if (!remoteBase) return false;
    auto reader = reinterpret_cast<LPTHREAD_START_ROUTINE>(remoteBase + offset);
    return runRemote(reader, block.address) && block.Read(dump, sizeof(MenuDump));
}

class ViewerUi : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(viewer.Start()) << "the viewer's window did not become ready"; }
    Viewer viewer;
};

TEST_F(ViewerUi, MainWindowTitleAndStyles) {
    wchar_t title[64] = {};
    GetWindowTextW(viewer.window, title, 64);
    EXPECT_STREQ(title, L"Varnok Viewer");
    wchar_t className[64] = {};
    GetClassNameW(viewer.window, className, 64);
    EXPECT_STREQ(className, L"#32770");  // a dialog
    const DWORD style = DWORD(GetWindowLongW(viewer.window, GWL_STYLE));
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, DWORD(WS_OVERLAPPEDWINDOW));
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_TRUE(style & WS_CLIPCHILDREN);
    EXPECT_FALSE(style & WS_CHILD);
    EXPECT_TRUE(GetWindowLongW(viewer.window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_EQ(GetParent(viewer.window), nullptr);
    // Window text of the progress bar and the diagnostics box: empty at start.
    EXPECT_EQ(GetWindowTextLengthW(viewer.Control(19)), 0);
    EXPECT_EQ(SendMessageW(viewer.Control(18), PBM_GETPOS, 0, 0), 0);
}

TEST_F(ViewerUi, ControlsIdsClassesStylesAndOrder) {
    HWND child = GetWindow(viewer.window, GW_CHILD);
    for (const ControlExpectation& expected : kControls) {
        SCOPED_TRACE(expected.id);
        HWND control = viewer.Control(expected.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control, child) << "creation order";
        child = GetWindow(child, GW_HWNDNEXT);
        EXPECT_EQ(GetDlgCtrlID(control), expected.id);
        wchar_t className[64] = {};
        GetClassNameW(control, className, 64);
        EXPECT_EQ(_wcsicmp(className, expected.className), 0) << Narrow(className);
        DWORD style = DWORD(GetWindowLongW(control, GWL_STYLE));
        // The dialog manager may turn a border into a sunken client edge.
        if (GetWindowLongW(control, GWL_EXSTYLE) & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) style |= WS_BORDER;
        EXPECT_EQ(style & (WS_CHILD | expected.style), WS_CHILD | expected.style) << std::hex << style;
        EXPECT_EQ(IsWindowVisible(control) != 0, expected.visibleAtStart);
    }
    wchar_t label[64] = {};
    GetWindowTextW(viewer.Control(27), label, 64);
    EXPECT_STREQ(label, L"Antialiasing");
}

struct MenuExpectation {
    int popup;  // index of the top-level menu
    UINT id;    // 0: separator
    const wchar_t* text;
    bool grayed, checked;
};

const wchar_t* const kMenuTitles[] = {L"File", L"Image", L"View", L"Tools"};
const MenuExpectation kMenu[] = {
    {0, 16640, L"&Open \u2026\tCtrl+O", false, false},
    {0, 16643, L"Previous File\tLeft", true, false},
    {0, 16642, L"&Next File\tRight", true, false},
    {0, 0, L"", false, false},
    {0, 16641, L"&Exit\tEsc", false, false},
    {1, 16644, L"&Previous\tUp", true, false},
    {1, 16645, L"&Next\tDown", true, false},
    {1, 0, L"", false, false},
    {1, 16646, L"&Copy\tCtrl+C", true, false},
    {1, 16647, L"&Export \u2026\tCtrl+S", true, false},
    {2, 16648, L"Alpha\t", true, true},
    {2, 0, L"", false, false},
    {2, 16649, L"Textures\t", true, true},
    {2, 16650, L"Lighting\t", true, true},
    {3, 16651, L"Bind File Extensions\t", false, false},
};

TEST_F(ViewerUi, MenuItemsTextsIdsAndStates) {
    ASSERT_NE(GetMenu(viewer.window), nullptr);
    static MenuDump dump;
    ASSERT_TRUE(ReadViewerMenu(viewer, &dump));
    int next = 0;
    for (int popup = 0; popup < 4; ++popup) {
        ASSERT_LT(next, dump.count);
        const MenuDumpItem& title = dump.items[next++];
        EXPECT_EQ(title.position, -1);
        EXPECT_STREQ(title.text, kMenuTitles[popup]);
        for (const MenuExpectation& expected : kMenu) {
            if (expected.popup != popup) continue;
            SCOPED_TRACE(Narrow(expected.text));
            ASSERT_LT(next, dump.count);
            const MenuDumpItem& item = dump.items[next++];
            EXPECT_EQ(item.popup, popup);
            if (!expected.id) {
                EXPECT_TRUE(item.type & MFT_SEPARATOR);
                continue;
            }
            EXPECT_EQ(item.id, expected.id);
            EXPECT_STREQ(item.text, expected.text) << Narrow(item.text);
            EXPECT_EQ((item.state & MF_GRAYED) != 0, expected.grayed);  // grayed, and so disabled
            EXPECT_EQ((item.state & MFS_CHECKED) != 0, expected.checked);
        }
    }
    EXPECT_EQ(next, dump.count) << "more menu items than expected";
}

TEST_F(ViewerUi, TabsComboBoxAndLists) {
    const wchar_t* const tabs[] = {L"Tree", L"Palette", L"Textures", L"Materials", L"Options"};
    ASSERT_EQ(SendMessageW(viewer.Control(25), TCM_GETITEMCOUNT, 0, 0), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(viewer.TabText(i), tabs[i]) << i;
    EXPECT_EQ(SendMessageW(viewer.Control(25), TCM_GETCURSEL, 0, 0), 0);

    const wchar_t* const counts[] = {L"1\u00D7 MSAA", L"2\u00D7 MSAA", L"4\u00D7 MSAA", L"8\u00D7 MSAA"};
    HWND combo = viewer.Control(26);
    ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 4);
    for (int i = 0; i < 4; ++i) {
        wchar_t text[64] = {};
        SendMessageW(combo, CB_GETLBTEXT, i, LPARAM(text));
        EXPECT_STREQ(text, counts[i]) << Narrow(text);
    }
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);

    HWND list = viewer.Control(24);
    RemoteBuffer remote(viewer.process.hProcess, sizeof(LVCOLUMNW) + 512);
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.pszText = remote.At<wchar_t>(sizeof(LVCOLUMNW));
    column.cchTextMax = 200;
    remote.Write(&column, sizeof(column));
    ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, 0, LPARAM(remote.address)));
    remote.Read(&column, sizeof(column));
    wchar_t text[256] = {};
    remote.Read(text, 400, sizeof(LVCOLUMNW));
    EXPECT_STREQ(text, L"Path");
    EXPECT_EQ(column.cx, 128);
    EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
    EXPECT_FALSE(SendMessageW(list, LVM_GETCOLUMNW, 1, LPARAM(remote.address))) << "one column only";
    EXPECT_EQ(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);

    HWND tree = viewer.Control(21);
    EXPECT_NE(SendMessageW(tree, TVM_GETIMAGELIST, TVSIL_NORMAL, 0), 0);
    // The tree's double buffering is not checked: Wine 8's tree keeps no extended styles.
    EXPECT_EQ(SendMessageW(viewer.Control(20), LB_GETCOUNT, 0, 0), 0);
}

void ExpectLayout(const Viewer& viewer, const DialogUnits& du) {
    const RECT client = viewer.Client();
    const int W = client.right, H = client.bottom, mx = du.x2, my = du.y2;
    SCOPED_TRACE(testing::Message() << "client " << W << "x" << H);
    // The palette view's window for a (32 P + G) x (8 P + G) client.
    const int P = du.x5, G = du.x5 - du.x3;
    RECT palette = {0, 0, 32 * P + G, 8 * P + G};
    HWND paletteView = viewer.Control(23);
    AdjustWindowRectEx(&palette, DWORD(GetWindowLongW(paletteView, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongW(paletteView, GWL_EXSTYLE)));
    const int pw = palette.right - palette.left;
    const int split = W - pw, band = H - 30 * my;

    // The right column is exactly as wide as the palette view.
    const RECT tabs = viewer.Place(25);
    EXPECT_EQ(tabs.left, split + mx / 2);
    EXPECT_EQ(tabs.right, W - mx);
    EXPECT_EQ(W - (tabs.left - mx / 2), pw);
    EXPECT_EQ(tabs.top, my);
    EXPECT_EQ(tabs.bottom, H - my);

    for (int id : {16, 17, 18}) {
        const RECT r = viewer.Place(id);
        EXPECT_EQ(r.left, mx) << id;
        EXPECT_EQ(r.top, my) << id;
        EXPECT_EQ(r.right, split - (mx + 1) / 2) << id;
        EXPECT_EQ(r.bottom, band - (my + 1) / 2) << id;
    }
    // The diagnostics box fills the band 60 dialog units high at the bottom.
    const RECT box = viewer.Place(19);
    EXPECT_EQ(box.left, mx);
    EXPECT_EQ(box.right, split - (mx + 1) / 2);
    EXPECT_EQ(box.top, band + my / 2);
    EXPECT_EQ(box.bottom, H - my);

    const RECT panel = viewer.TabDisplayArea();
    EXPECT_GT(panel.top, tabs.top);
    for (int id : {20, 21, 23, 24}) {
        const RECT r = viewer.Place(id);
        EXPECT_EQ(r.left, panel.left) << id;
        EXPECT_EQ(r.top, panel.top) << id;
        EXPECT_EQ(r.right, panel.right) << id;
        EXPECT_EQ(r.bottom, panel.bottom) << id;
    }
    const int c = panel.left + (panel.right - panel.left) / 2;
    const RECT combo = viewer.Place(26), label = viewer.Place(27);
    EXPECT_EQ(combo.left, c + mx / 2);
    EXPECT_EQ(combo.right, panel.right - mx);
    EXPECT_EQ(combo.top, panel.top + my);
    EXPECT_EQ(label.left, panel.left + mx);
    EXPECT_EQ(label.right, c - (mx + 1) / 2);
    // The label is moved down by 3 dialog units to line up with the combo box's text.
    EXPECT_EQ(label.top, panel.top + my + du.y3);
    EXPECT_EQ(label.bottom, panel.top + my + du.y14 - (my + 1) / 2);
}

TEST_F(ViewerUi, LayoutForTwoWindowSizes) {
    const DialogUnits du = MeasureDialogUnits();
    ASSERT_GT(du.x2, 0);
    ASSERT_GT(du.y2, 0);
    ExpectLayout(viewer, du);  // as started, before any resizing
    viewer.Resize(900, 700);
    ExpectLayout(viewer, du);
    viewer.Resize(1180, 860);
    ExpectLayout(viewer, du);
    const RECT client = viewer.Client();
    EXPECT_GT(client.right, 1100);
}

TEST_F(ViewerUi, MinimizingMovesNothing) {
    viewer.Resize(1000, 760);
    std::vector<RECT> before;
    for (const ControlExpectation& c : kControls) before.push_back(viewer.Place(c.id));
    ShowWindow(viewer.window, SW_MINIMIZE);
    viewer.Settle();
    EXPECT_TRUE(IsIconic(viewer.window));
    ShowWindow(viewer.window, SW_RESTORE);
    viewer.Settle();
    for (size_t i = 0; i < before.size(); ++i) {
        const RECT after = viewer.Place(kControls[i].id);
        EXPECT_TRUE(EqualRect(&after, &before[i])) << kControls[i].id;
    }
}

TEST_F(ViewerUi, MainWindowAnswersItsKeys) {
    for (UINT key : {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN}) {
        EXPECT_EQ(SendMessageW(viewer.window, WM_KEYDOWN, key, 1), 0) << key;
        EXPECT_EQ(SendMessageW(viewer.window, WM_KEYUP, key, 1), -1) << key;
    }
    for (UINT key : {UINT(VK_TAB), UINT('A'), UINT(VK_RETURN), UINT('C')}) {  // C without Ctrl
        EXPECT_EQ(SendMessageW(viewer.window, WM_KEYDOWN, key, 1), -1) << key;
    }
    // The views hand the dialog manager's key queries to the main window.
    for (int id : {16, 17, 23}) {
        HWND view = viewer.Control(id);
        EXPECT_EQ(SendMessageW(view, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS) << id;
        EXPECT_EQ(viewer.KeyQuery(view, WM_KEYDOWN, VK_RIGHT), DLGC_WANTALLKEYS) << id;
        EXPECT_EQ(viewer.KeyQuery(view, WM_KEYDOWN, VK_UP), DLGC_WANTALLKEYS) << id;
        EXPECT_EQ(viewer.KeyQuery(view, WM_KEYDOWN, VK_TAB), 0) << id;
        EXPECT_EQ(viewer.KeyQuery(view, WM_KEYDOWN, VK_ESCAPE), 0) << id;
    }
}

TEST_F(ViewerUi, ArrowKeysStayWithAFocusedViewAndTabMovesOn) {
    HWND tabs = viewer.Control(25), palette = viewer.Control(23);
    // Right on the focused tab control selects "Palette", which shows the palette view.
    EXPECT_EQ(viewer.Focus(), tabs);
    viewer.PostKey(tabs, VK_RIGHT);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);
    EXPECT_TRUE(IsWindowVisible(palette));
    EXPECT_FALSE(IsWindowVisible(viewer.Control(26)));

    viewer.PostKey(tabs, VK_TAB);
    ASSERT_EQ(viewer.Focus(), palette);
    for (UINT key : {VK_RIGHT, VK_DOWN, VK_LEFT, VK_UP}) {
        viewer.PostKey(palette, key);
        EXPECT_EQ(viewer.Focus(), palette) << "key " << key << " moved the focus";
    }
    viewer.PostKey(palette, VK_TAB);
    EXPECT_EQ(viewer.Focus(), viewer.Control(19)) << "Tab goes on to the diagnostics box";
}

// The same with real keystrokes through X.
TEST_F(ViewerUi, TypedArrowKeysStayWithAFocusedViewAndTabMovesOn) {
    HWND tabs = viewer.Control(25), palette = viewer.Control(23);
    viewer.PostKey(tabs, VK_RIGHT);
    viewer.PostKey(tabs, VK_TAB);
    ASSERT_EQ(viewer.Focus(), palette);
    ASSERT_TRUE(viewer.TypeKeys(L"Right Down Left Up"));
    Sleep(800);
    viewer.Settle();
    EXPECT_EQ(viewer.Focus(), palette);
    ASSERT_TRUE(viewer.TypeKeys(L"Tab"));
    for (int attempt = 0; attempt < 100 && viewer.Focus() == palette; ++attempt) Sleep(30);
    EXPECT_EQ(viewer.Focus(), viewer.Control(19));
}

TEST_F(ViewerUi, OptionsTabShowsTheSampleChoice) {
    HWND tabs = viewer.Control(25);
    for (int i = 0; i < 4; ++i) viewer.PostKey(tabs, VK_RIGHT);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 4);
    EXPECT_TRUE(IsWindowVisible(viewer.Control(26)));
    EXPECT_TRUE(IsWindowVisible(viewer.Control(27)));
    for (int id : {20, 21, 23, 24}) EXPECT_FALSE(IsWindowVisible(viewer.Control(id))) << id;
}

TEST_F(ViewerUi, EscapeEndsTheProcessWithCodeZero) {
    ASSERT_TRUE(viewer.TypeKeys(L"Escape"));
    EXPECT_EQ(viewer.WaitForExit(), 0u);
}

TEST_F(ViewerUi, AltF4EndsTheProcessWithCodeZero) {
    ASSERT_TRUE(viewer.TypeKeys(L"alt+F4"));
    EXPECT_EQ(viewer.WaitForExit(), 0u);
}

// Only the first argument is opened (here a file that does not exist).
TEST(ViewerStart, ExtraArgumentsAreIgnored) {
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(L"first.bmp second.bmp third.bmp"));
    wchar_t title[64] = {};
    GetWindowTextW(viewer.window, title, 64);
    EXPECT_STREQ(title, L"Varnok Viewer \u2013 first.bmp");
    EXPECT_TRUE(IsWindowVisible(viewer.Control(18)));
    PostMessageW(viewer.window, WM_CLOSE, 0, 0);
    EXPECT_EQ(viewer.WaitForExit(), 0u);
}

TEST_F(ViewerUi, CloseMessageEndsTheProcessWithCodeZero) {
    PostMessageW(viewer.window, WM_CLOSE, 0, 0);
    EXPECT_EQ(viewer.WaitForExit(), 0u);
}

TEST_F(ViewerUi, ExitCommandEndsTheProcessWithCodeZero) {
    PostMessageW(viewer.window, WM_COMMAND, 16641, 0);
    EXPECT_EQ(viewer.WaitForExit(), 0u);
}

// The viewer's module resources: icon group 101 in four 32-bit sizes, the
// tree's bitmap 102 with alpha, and a manifest for common controls 6 and DPI awareness.
TEST(ViewerResources, IconBitmapAndManifest) {
    HMODULE module = LoadLibraryExW(ViewerPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    auto resource = [module](LPCWSTR type, int id, DWORD* size) -> const uint8_t* {
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
        if (!found) return nullptr;
        *size = SizeofResource(module, found);
        return static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    };
    DWORD size = 0;
    const uint8_t* group = resource(RT_GROUP_ICON, 101, &size);
    ASSERT_NE(group, nullptr);
    ASSERT_GE(size, 6u);
    const WORD count = *reinterpret_cast<const WORD*>(group + 4);
    ASSERT_EQ(count, 4);
    ASSERT_GE(size, 6u + 14u * count);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
        const uint8_t* entry = group + 6 + 14 * i;
        sizes.push_back(entry[0] ? entry[0] : 256);
        EXPECT_EQ(*reinterpret_cast<const WORD*>(entry + 6), 32) << "bits of entry " << i;
        DWORD imageSize = 0;
        const uint8_t* image = resource(RT_ICON, *reinterpret_cast<const WORD*>(entry + 12), &imageSize);
        ASSERT_NE(image, nullptr);
        if (sizes.back() == 256) {
            // Stored PNG-compressed: 8-bit RGBA, and small.
            static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
            ASSERT_GE(imageSize, 33u);
            EXPECT_EQ(memcmp(image, kSignature, 8), 0);
            EXPECT_EQ(memcmp(image + 12, "IHDR", 4), 0);
            auto be32 = [image](int at) {
                return uint32_t(image[at]) << 24 | uint32_t(image[at + 1]) << 16 | uint32_t(image[at + 2]) << 8 |
                       image[at + 3];
            };
            EXPECT_EQ(be32(16), 256u);
            EXPECT_EQ(be32(20), 256u);
            EXPECT_EQ(image[24], 8) << "bit depth";
            EXPECT_EQ(image[25], 6) << "colour type RGBA";
            EXPECT_LT(imageSize, 64u * 1024);
            continue;
        }
        ASSERT_GE(imageSize, sizeof(BITMAPINFOHEADER));
        const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(image);
        EXPECT_EQ(header->biWidth, sizes.back());
        EXPECT_EQ(header->biBitCount, 32);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 256}));
    // The system decodes the compressed entry as the window's large icon would.
    HICON large = HICON(LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, 256, 256, 0));
    ASSERT_NE(large, nullptr) << GetLastError();
    ICONINFO iconInfo = {};
    ASSERT_TRUE(GetIconInfo(large, &iconInfo));
    BITMAP colour = {};
    GetObjectW(iconInfo.hbmColor, sizeof(colour), &colour);
    EXPECT_EQ(colour.bmWidth, 256);
    DeleteObject(iconInfo.hbmColor);
    DeleteObject(iconInfo.hbmMask);
    DestroyIcon(large);

    const uint8_t* bitmap = resource(RT_BITMAP, 102, &size);
    ASSERT_NE(bitmap, nullptr);
    const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(bitmap);
    EXPECT_EQ(header->biWidth, 160);
    EXPECT_EQ(header->biHeight, 16);
    EXPECT_EQ(header->biBitCount, 32);
    ASSERT_GE(size, header->biSize + 160u * 16 * 4);
    int transparent = 0, opaque = 0, black = 0;
    const uint8_t* pixels = bitmap + header->biSize;
    for (int i = 0; i < 160 * 16; ++i) {
        const uint8_t* p = pixels + 4 * i;
        if (p[3] == 0) ++transparent;
        if (p[3] == 255) ++opaque;
        if (p[3] && !p[0] && !p[1] && !p[2]) ++black;  // the image list's mask colour
    }
    EXPECT_GT(transparent, 0);
    EXPECT_GT(opaque, 0);
    EXPECT_EQ(black, 0);
    for (int icon = 0; icon < 10; ++icon) {
        int drawn = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) drawn += pixels[4 * (y * 160 + 16 * icon + x) + 3] != 0;
        EXPECT_GT(drawn, 8) << "icon " << icon << " is empty";
    }

    const uint8_t* manifest = resource(RT_MANIFEST, 1, &size);
    ASSERT_NE(manifest, nullptr);
    const std::string text(reinterpret_cast<const char*>(manifest), size);
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos) << text;
    EXPECT_NE(text.find("<dpiAware"), std::string::npos);
    FreeLibrary(module);
}

TEST_F(ViewerUi, CommonControlsVersion6AreLoaded) {
    HMODULE modules[512];
    DWORD bytes = 0;
    ASSERT_TRUE(EnumProcessModulesEx(viewer.process.hProcess, modules, sizeof(modules), &bytes, LIST_MODULES_ALL));
    bool version6 = false;
    for (DWORD i = 0; i < bytes / sizeof(HMODULE); ++i) {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameExW(viewer.process.hProcess, modules[i], path, MAX_PATH);
        std::wstring lower = path;
        for (wchar_t& ch : lower) ch = towlower(ch);
        if (lower.find(L"comctl32.dll") != std::wstring::npos && lower.find(L"common-controls") != std::wstring::npos &&
            lower.find(L"_6.") != std::wstring::npos)
            version6 = true;
    }
    EXPECT_TRUE(version6) << "comctl32 version 6 is not loaded from the side-by-side store";
}

// Left in the artifacts folder for a person to look at.
TEST_F(ViewerUi, Screenshot) {
    viewer.Resize(1000, 720);
    RedrawWindow(viewer.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    viewer.Settle();
    Sleep(300);
    const Capture capture = CaptureWindow(viewer.window, true);
    ASSERT_GT(capture.width, 0);
    size_t distinct = 0;
    for (uint32_t pixel : capture.pixels) distinct += pixel != capture.pixels[0];
    EXPECT_GT(distinct, capture.pixels.size() / 100) << "the capture is blank";
    EXPECT_TRUE(SaveArtifact(L"viewer-main-window.png", capture));
}


// ---- opening files: what a person sees ----

// The fixtures live in a folder of this test run; every test writes what it opens.
std::wstring FixtureFolder() {
    static std::wstring folder;
    if (folder.empty()) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp) + L"varnok-ui-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    return folder;
}

std::wstring WriteFixture(const std::wstring& name, const fixtures::Bytes& bytes) {
    const std::wstring path = FixtureFolder() + L"\\" + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path) << ": error " << GetLastError();
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    EXPECT_EQ(written, bytes.size());
    return path;
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

const std::wstring kTitlePrefix = L"Varnok Viewer \u2013 ";
const std::wstring kLoaded = L"file loaded successfully\r\n";

struct RasterCase {
    const wchar_t* name;
    fixtures::Bytes (*build)();
    std::vector<std::wstring> lines;
};

fixtures::Bytes DefaultPcx() { return fixtures::Pcx(); }
fixtures::Bytes DefaultIlbm() { return fixtures::Ilbm(); }

// One of every kind, with the side panel's lines.
const RasterCase kRasterCases[] = {
    {L"gradient.bmp", fixtures::GradientBitmap, {L"0:  (64x48), True Color (B8G8R8)"}},
    {L"sixteen.bmp", fixtures::SixteenColourBitmap, {L"0:  (40x24), 256 colors (8-bit indexed)"}},
    {L"alpha.ico", fixtures::AlphaIcon, {L"0:  (16x16), True Color + Alpha (B8G8R8A8)"}},
    {L"picture.war", fixtures::RawWar, {L"0:  (320x200), High Color (R6G6B6)"}},
    {L"frames.did", fixtures::DidSprite, {L"0: Frame (4x1), 256 colors (8-bit indexed)"}},
    {L"additive.spr", fixtures::Sprite,
     {L"0:  (2x1), 256 colors (8-bit indexed)", L"1:  (2x1), 256 colors (8-bit indexed)"}},
    {L"textures.wad", fixtures::Wad, {L"0:  (2x1), 256 colors (8-bit indexed)"}},
    {L"picture.iff", DefaultIlbm, {L"0:  (16x2), monochrome", L"1: Thumbnail (2x1), monochrome"}},
    {L"palettes.tim", fixtures::Tim,
     {L"0: Palette (4x2), 16 colors (4-bit indexed)", L"1: Palette (4x2), 16 colors (4-bit indexed)"}},
    {L"picture.pcx", DefaultPcx, {L"0:  (3x1), 256 colors (8-bit indexed)"}},
};

// The decoded pixels of a fixture's sub-image, composited over the workspace
// colour as the view must show them (straight or premultiplied alpha).
struct Expected {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, bottom row first
    std::vector<uint32_t> palette;
};

uint32_t CompositeChannel(uint32_t p, uint32_t c, uint32_t a, bool premultiplied) {
    const uint32_t sum = p * (premultiplied ? 255 : a) + c * (255 - a);
    const uint32_t value = (sum + 127) / 255;
    return value > 255 ? 255 : value;
}

Expected DecodeFixture(const fixtures::Bytes& bytes, uint32_t index) {
    Expected expected;
    ImageDocument document = {};
    const uint8_t* first = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!ParseImage(&document, first, first + bytes.size(), nullptr)) {
        ADD_FAILURE() << "the fixture does not parse";
        return expected;
    }
    const SubImageInfo info = GetSubImageInfo(document, index);
    expected.width = info.width;
    expected.height = info.height;
    std::vector<uint32_t> decoded(size_t(info.width) * info.height);
    EXPECT_TRUE(DecodeSubImage(document, index, decoded.data(), nullptr));
    const bool premultiplied = document.kind == kImageDidSprite || document.kind == kImageTim ||
                               (document.kind == kImageSprite && document.sprite.blendMode == 1);
    const COLORREF workspace = GetSysColor(COLOR_APPWORKSPACE);
    const uint32_t back[3] = {GetRValue(workspace), GetGValue(workspace), GetBValue(workspace)};
    for (uint32_t pixel : decoded) {
        const uint32_t a = pixel >> 24;
        const uint32_t r = CompositeChannel((pixel >> 16) & 0xFF, back[0], a, premultiplied);
        const uint32_t g = CompositeChannel((pixel >> 8) & 0xFF, back[1], a, premultiplied);
        const uint32_t b = CompositeChannel(pixel & 0xFF, back[2], a, premultiplied);
        expected.pixels.push_back(r << 16 | g << 8 | b);
    }
    if (info.paletteSize) {
        expected.palette.resize(256);
        EXPECT_TRUE(GetSubImagePalette(document, index, expected.palette.data()));
        expected.palette.resize(info.paletteSize);
    }
    ReleaseImage(&document);
    return expected;
}

bool CloseEnough(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d < -1 || d > 1) return false;
    }
    return true;
}

// Where a picture of w x h stands after centring in a client of cw x ch, at 1:1.
POINT CentredOrigin(uint32_t w, uint32_t h, int cw, int ch) {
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

// Compares the image view's pixels with the composited sub-image at 1:1,
// centred: every pixel of small pictures, a grid of them for large ones, and
// the workspace colour just outside the picture.
void ExpectPictureShown(const Viewer& viewer, const Expected& expected) {
    const Capture shown = CaptureWindow(viewer.Control(16), false);
    ASSERT_GT(shown.width, 0);
    const POINT origin = CentredOrigin(expected.width, expected.height, shown.width, shown.height);
    const uint32_t step = expected.width * expected.height > 4096 ? 7 : 1;
    int mismatches = 0;
    for (uint32_t y = 0; y < expected.height; y += step) {
        for (uint32_t x = 0; x < expected.width; x += step) {
            const int cx = origin.x + int(x), cy = origin.y + int(y);
            if (cx < 0 || cy < 0 || cx >= shown.width || cy >= shown.height) continue;
            const uint32_t want = expected.pixels[size_t(expected.height - 1 - y) * expected.width + x];
            const uint32_t have = shown.At(cx, cy);
            if (!CloseEnough(have, want) && ++mismatches <= 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": have " << std::hex << have << ", want " << want;
            }
        }
    }
    const COLORREF workspace = GetSysColor(COLOR_APPWORKSPACE);
    const uint32_t back = uint32_t(GetRValue(workspace)) << 16 | uint32_t(GetGValue(workspace)) << 8 | GetBValue(workspace);
    if (origin.x > 0) EXPECT_EQ(shown.At(origin.x - 1, origin.y), back) << "left of the picture";
    if (origin.y > 0) EXPECT_EQ(shown.At(origin.x, origin.y - 1), back) << "above the picture";
}

void ExpectLoaded(const Viewer& viewer, const RasterCase& c, const std::wstring& warnings = L"") {
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_EQ(viewer.Title(), kTitlePrefix + c.name);
    EXPECT_EQ(viewer.SubImageLines(), c.lines);
    EXPECT_EQ(SendMessageW(viewer.Control(20), LB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(viewer.Diagnostics(), warnings + kLoaded);
    EXPECT_FALSE(viewer.ProgressShown());
    EXPECT_TRUE(IsWindowVisible(viewer.Control(16)));
    EXPECT_TRUE(IsWindowVisible(viewer.Control(20))) << "the Tree tab lists the sub-images";
    EXPECT_EQ(viewer.Focus(), viewer.Control(16));
    ExpectPictureShown(viewer, DecodeFixture(c.build(), 0));
}

TEST(ViewerFiles, EveryRasterKindOpensFromTheCommandLine) {
    for (const RasterCase& c : kRasterCases) {
        const std::wstring path = WriteFixture(c.name, c.build());
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(Quoted(path)));
        ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(c.name) << ": " << Narrow(viewer.Diagnostics());
        ExpectLoaded(viewer, c);
    }
}

// One window, every kind dropped on it in turn: each drop closes the shown
// document first, so no line or text of the one before remains.
TEST_F(ViewerUi, EveryRasterKindOpensWhenDropped) {
    for (const RasterCase& c : kRasterCases) {
        viewer.DropFile(WriteFixture(c.name, c.build()));
        ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + c.name; })) << Narrow(c.name);
        ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(c.name) << ": " << Narrow(viewer.Diagnostics());
        ExpectLoaded(viewer, c);
    }
}

// A 3D file takes the same road: the scene is prepared on the pool thread and
// the 3D view takes the image view's place.
TEST(ViewerFiles, A3DFileLoadsIntoThe3DView) {
    const std::wstring path = WriteFixture(L"tile.stl", fixtures::AsciiStl());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded()) << Narrow(viewer.Diagnostics());
    EXPECT_EQ(viewer.Title(), kTitlePrefix + L"tile.stl");
    const std::wstring texts = viewer.Diagnostics();
    ASSERT_GE(texts.size(), kLoaded.size());
    EXPECT_EQ(texts.substr(texts.size() - kLoaded.size()), kLoaded) << Narrow(texts);
    EXPECT_TRUE(IsWindowVisible(viewer.Control(17)));
    EXPECT_FALSE(IsWindowVisible(viewer.Control(16)));
    EXPECT_TRUE(viewer.SubImageLines().empty());
    EXPECT_EQ(viewer.Focus(), viewer.Control(17));

    // The next file, a picture, hides the 3D view again.
    viewer.DropFile(WriteFixture(L"after.pcx", fixtures::Pcx()));
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + L"after.pcx"; }));
    ASSERT_TRUE(viewer.WaitForLoaded());
    EXPECT_FALSE(IsWindowVisible(viewer.Control(17)));
    EXPECT_TRUE(IsWindowVisible(viewer.Control(16)));
    EXPECT_EQ(viewer.Diagnostics(), kLoaded);
}

struct MenuState {
    UINT id;
    bool grayed, checked;
};

void ExpectMenuStates(const Viewer& viewer, std::initializer_list<MenuState> expected) {
    static MenuDump dump;
    ASSERT_TRUE(ReadViewerMenu(viewer, &dump));
    for (const MenuState& want : expected) {
        bool found = false;
        for (int i = 0; i < dump.count; ++i) {
            const MenuDumpItem& item = dump.items[i];
            if (item.position < 0 || item.id != want.id) continue;
            found = true;
            EXPECT_EQ((item.state & MF_GRAYED) != 0, want.grayed) << want.id;
            EXPECT_EQ((item.state & MFS_CHECKED) != 0, want.checked) << want.id;
        }
        EXPECT_TRUE(found) << want.id;
    }
}

// A shown picture enables the Image items and Alpha (unchecked); closing it
// for a file that fails grays them again.
TEST(ViewerFiles, MenuFollowsTheDocument) {
    const std::wstring path = WriteFixture(L"menu.pcx", fixtures::Pcx());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    ExpectMenuStates(viewer, {{16644, false, false}, {16645, false, false}, {16646, false, false},
                              {16647, false, false}, {16648, false, false}, {16649, true, true},
                              {16650, true, true}});
    viewer.DropFile(WriteFixture(L"menu-empty.bmp", ""));
    ASSERT_TRUE(viewer.WaitForFailure());
    ExpectMenuStates(viewer, {{16644, true, false}, {16645, true, false}, {16646, true, false},
                              {16647, true, false}, {16648, true, false}});
}

TEST(ViewerFiles, AWarningComesBeforeTheSuccess) {
    const std::wstring path = WriteFixture(L"warning.pcx", fixtures::Pcx(7));
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    EXPECT_EQ(viewer.Diagnostics(), L"PCX warning: bad header (unknown palette flags); ignoring\r\n" + kLoaded);
    EXPECT_EQ(viewer.SubImageLines(), (std::vector<std::wstring>{L"0:  (3x1), 256 colors (8-bit indexed)"}));
}

// More text than an edit control takes by default (30,000 characters): every
// warning and the closing line still arrive.
TEST(ViewerFiles, ManyWarningsAllReachTheBox) {
    const std::wstring path = WriteFixture(L"cycles.iff", fixtures::IlbmWithColourCycles(500));
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    std::wstring expected;
    for (int i = 0; i < 500; ++i) {
        expected += L"IFF bitmap warning: CRNG (Deluxe Paint color cycle) is not supported; skipping\r\n";
    }
    expected += kLoaded;
    ASSERT_GT(expected.size(), 30000u);
    const std::wstring shown = viewer.Diagnostics();
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected) << Narrow(shown.substr(shown.size() > 200 ? shown.size() - 200 : 0));
}

struct FailureCase {
    const wchar_t* name;
    fixtures::Bytes bytes;
    const wchar_t* texts;
};

TEST(ViewerFiles, FailedLoadsSayWhy) {
    const FailureCase cases[] = {
        {L"empty.bmp", "",
         L"unsupported file format: neither an image nor a 3D model this viewer reads\r\n"},
        {L"unknown.dat", fixtures::Bytes(300, 'x'),
         L"unsupported file format: neither an image nor a 3D model this viewer reads\r\n"},
        {L"depth.bmp", fixtures::BadDepthBitmap(), L"BMP error: bad color depth; aborting\r\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        const std::wstring path = WriteFixture(c.name, c.bytes);
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(Quoted(path)));
        ASSERT_TRUE(viewer.WaitForFailure());
        EXPECT_EQ(viewer.Title(), kTitlePrefix + c.name);
        EXPECT_EQ(viewer.Diagnostics(), c.texts);
        EXPECT_EQ(viewer.ProgressPosition(), 0);
        EXPECT_FALSE(IsWindowVisible(viewer.Control(16)));
        EXPECT_TRUE(viewer.SubImageLines().empty());
    }
}

TEST(ViewerFiles, AMissingFileShowsTheSystemsText) {
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(FixtureFolder() + L"\\absent.bmp")));
    ASSERT_TRUE(viewer.WaitForFailure());
    const std::wstring text = viewer.Diagnostics();
    EXPECT_EQ(text.find(L"unsupported"), std::wstring::npos) << Narrow(text);
    EXPECT_EQ(text.substr(text.size() - 2), L"\r\n");
}

// The slow file warns all along; the second file dropped while it loads shows
// alone, and stays alone once the first one has stopped.
TEST(ViewerFiles, ASecondFileSupersedesASlowFirstOne) {
    const std::wstring slow = WriteFixture(L"slow.iff", fixtures::IlbmWithColourCycles(1500000));
    const std::wstring quick = WriteFixture(L"quick.pcx", fixtures::Pcx());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(slow)));
    ASSERT_TRUE(viewer.WaitUntil([&] { return !viewer.Diagnostics().empty(); })) << "the slow file shows no texts";
    ASSERT_TRUE(viewer.ProgressShown());
    ASSERT_EQ(viewer.Diagnostics().find(L"loaded"), std::wstring::npos) << "the first file was not slow enough";
    viewer.DropFile(quick);
    ASSERT_TRUE(viewer.WaitForLoaded());
    EXPECT_EQ(viewer.Title(), kTitlePrefix + L"quick.pcx");
    EXPECT_EQ(viewer.Diagnostics(), kLoaded);
    // Long enough for the first job to stop at its next report and complete.
    Sleep(1500);
    viewer.Settle();
    EXPECT_EQ(viewer.Title(), kTitlePrefix + L"quick.pcx");
    EXPECT_EQ(viewer.Diagnostics(), kLoaded);
    EXPECT_EQ(viewer.SubImageLines(), (std::vector<std::wstring>{L"0:  (3x1), 256 colors (8-bit indexed)"}));
    ExpectPictureShown(viewer, DecodeFixture(fixtures::Pcx(), 0));
}

TEST(ViewerFiles, TitlesCutNamesBeyond240Characters) {
    for (size_t length : {size_t(240), size_t(241)}) {
        const std::wstring name = std::wstring(length - 4, L'n') + L".pcx";
        const std::wstring path = WriteFixture(name, fixtures::Pcx());
        Viewer viewer;
        ASSERT_TRUE(viewer.Start(Quoted(path)));
        const std::wstring shown = length == 240 ? name : name.substr(0, 240) + L"\u2026";
        EXPECT_EQ(viewer.Title(), kTitlePrefix + shown) << length;
        EXPECT_TRUE(viewer.WaitForLoaded()) << length << ": " << Narrow(viewer.Diagnostics());
    }
}

// Choosing a line of the list shows that sub-image, with its own palette.
TEST(ViewerFiles, SelectingASubImageShowsIt) {
    const std::wstring path = WriteFixture(L"select.tim", fixtures::Tim());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    HWND list = viewer.Control(20);
    SendMessageW(list, LB_SETCURSEL, 1, 0);
    PostMessageW(viewer.window, WM_COMMAND, MAKEWPARAM(20, LBN_SELCHANGE), LPARAM(list));
    viewer.Settle();
    const Expected second = DecodeFixture(fixtures::Tim(), 1);
    ASSERT_NE(second.pixels, DecodeFixture(fixtures::Tim(), 0).pixels) << "the fixture's palettes must differ";
    ExpectPictureShown(viewer, second);
}

// The picture's pixel under a client point of the gradient, from its colour.
POINT GradientPixelAt(const Capture& shown, int x, int y) {
    const uint32_t c = shown.At(x, y);
    return {LONG(((c >> 16) & 0xFF) / 4), LONG(((c >> 8) & 0xFF) / 5)};
}

// First the left edge, counting from the left: the client column where the
// picture's column px begins.
int FirstColumnShowing(const Capture& shown, int y, LONG px) {
    for (int x = 0; x < shown.width; ++x) {
        if ((shown.At(x, y) & 0xFF) == fixtures::kGradientBlue && GradientPixelAt(shown, x, y).x == px) return x;
    }
    return -1;
}

class ViewerZoom : public testing::Test {
protected:
    void SetUp() override {
        path = WriteFixture(L"zoom.bmp", fixtures::GradientBitmap());
        ASSERT_TRUE(viewer.Start(Quoted(path)));
        ASSERT_TRUE(viewer.WaitForLoaded());
        view = viewer.Control(16);
        RECT client;
        GetClientRect(view, &client);
        width = client.right;
        height = client.bottom;
        origin = CentredOrigin(fixtures::kGradientWidth, fixtures::kGradientHeight, width, height);
    }

    void Wheel(int x, int y, int delta) {
        POINT screen = {x, y};
        ClientToScreen(view, &screen);
        PostMessageW(view, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(short(delta))), MAKELPARAM(screen.x, screen.y));
        viewer.Settle();
    }

    void Drag(int x, int y, int dx, int dy) {
        PostMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        PostMessageW(view, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + dx / 2, y + dy / 2));
        PostMessageW(view, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + dx, y + dy));
        PostMessageW(view, WM_LBUTTONUP, 0, MAKELPARAM(x + dx, y + dy));
        viewer.Settle();
    }

    // How many client pixels one picture column covers, and the picture pixel
    // under the point.
    int ColumnWidthAt(const Capture& shown, int x, int y) {
        const LONG px = GradientPixelAt(shown, x, y).x;
        int left = x, right = x;
        while (left > 0 && GradientPixelAt(shown, left - 1, y).x == px) --left;
        while (right + 1 < shown.width && GradientPixelAt(shown, right + 1, y).x == px) ++right;
        return right - left + 1;
    }

    Viewer viewer;
    std::wstring path;
    HWND view = nullptr;
    int width = 0, height = 0;
    POINT origin = {};
};

// Three steps toward the picture reach 8:1 and stop; the point under the
// pointer stays under it. Steps back reach 1:2 and stop.
TEST_F(ViewerZoom, WheelZoomsAboutThePointerInPowersOfTwo) {
    const int px = 21, py = 13;
    const int x = origin.x + px, y = origin.y + py;
    Capture shown = CaptureWindow(view, false);
    ASSERT_GT(shown.width, x) << "client " << width << "x" << height;
    ASSERT_EQ(GradientPixelAt(shown, x, y).x, px);
    ASSERT_EQ(GradientPixelAt(shown, x, y).y, py);
    const int widths[] = {2, 4, 8, 8};
    for (int expected : widths) {
        Wheel(x, y, 120);
        shown = CaptureWindow(view, false);
        EXPECT_EQ(GradientPixelAt(shown, x, y).x, px) << "zoomed to " << expected;
        EXPECT_EQ(GradientPixelAt(shown, x, y).y, py) << "zoomed to " << expected;
        EXPECT_EQ(ColumnWidthAt(shown, x, y), expected);
    }
    for (int i = 0; i < 4; ++i) Wheel(x, y, -120);  // back to 1:1, then 1:2
    shown = CaptureWindow(view, false);
    // A client pixel covers two picture columns there, and the picture's left
    // edge is rounded down to a whole client pixel: two columns either way.
    EXPECT_LE(std::abs(GradientPixelAt(shown, x, y).x - px), 2);
    // At 1:2 every client pixel shows every second picture column.
    const LONG here = GradientPixelAt(shown, x, y).x, next = GradientPixelAt(shown, x + 1, y).x;
    EXPECT_EQ(next - here, 2);
    Wheel(x, y, -120);
    const Capture again = CaptureWindow(view, false);
    EXPECT_EQ(again.pixels, shown.pixels) << "1:2 is the smallest zoom";
    SaveArtifact(L"viewer-image-zoomed-out.png", CaptureWindow(viewer.window, true));
}

TEST_F(ViewerZoom, DragMovesThePictureWithTheMouse) {
    const int x = origin.x + 10, y = origin.y + 10;
    Drag(x, y, 7, 5);
    const Capture shown = CaptureWindow(view, false);
    EXPECT_EQ(GradientPixelAt(shown, x + 7, y + 5).x, 10);
    EXPECT_EQ(GradientPixelAt(shown, x + 7, y + 5).y, 10);
    EXPECT_EQ(FirstColumnShowing(shown, y + 5, 0), origin.x + 7);
}

// Dragged far away, 32 pixels of the picture stay in view.
TEST_F(ViewerZoom, DragStopsWith32PixelsInView) {
    Drag(origin.x + 5, origin.y + 5, 4000, 0);
    Capture shown = CaptureWindow(view, false);
    const int y = origin.y + 5;
    EXPECT_EQ(FirstColumnShowing(shown, y, 0), width - 32);
    Drag(width - 20, y, -8000, 0);
    shown = CaptureWindow(view, false);
    // The picture's right edge (column 63) ends 32 pixels into the view.
    EXPECT_EQ(FirstColumnShowing(shown, y, LONG(fixtures::kGradientWidth) - 32), 0);
    EXPECT_NE(shown.At(32, y) & 0xFF, fixtures::kGradientBlue) << "right of the picture is the workspace";
}

TEST(ViewerFiles, ScreenshotOfAnImage) {
    const std::wstring path = WriteFixture(L"varnok-demo.bmp", fixtures::GradientBitmap());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    viewer.Resize(1000, 720);
    Sleep(200);
    viewer.Settle();
    EXPECT_TRUE(SaveArtifact(L"viewer-image.png", CaptureWindow(viewer.window, true)));
}

// The Palette tab: a 16-entry palette fills half of the first row; the
// tooltip names the colour under the mouse and hides beyond the entries.
TEST(ViewerFiles, PaletteGridAndTooltip) {
    const std::wstring path = WriteFixture(L"palette.bmp", fixtures::SixteenColourBitmap());
    Viewer viewer;
    ASSERT_TRUE(viewer.Start(Quoted(path)));
    ASSERT_TRUE(viewer.WaitForLoaded());
    viewer.Resize(1000, 720);
    HWND tabs = viewer.Control(25), palette = viewer.Control(23);
    viewer.PostKey(tabs, VK_RIGHT);
    ASSERT_TRUE(IsWindowVisible(palette));
    viewer.Settle();

    const DialogUnits du = MeasureDialogUnits();
    const int P = du.x5, S = du.x3, G = P - S;
    ASSERT_GT(S, 0);
    const Capture grid = CaptureWindow(palette, false);
    // The panel can be narrower than the whole grid; the cells it shows are checked.
    ASSERT_GE(grid.width, 16 * P + G + S);
    ASSERT_GE(grid.height, 8 * P);
    const COLORREF faceRef = GetSysColor(COLOR_BTNFACE);
    const uint32_t face = uint32_t(GetRValue(faceRef)) << 16 | uint32_t(GetGValue(faceRef)) << 8 | GetBValue(faceRef);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 32 && c * P + G + S <= grid.width; ++c) {
            const int entry = 32 * r + c;
            const uint32_t want = entry < 16 ? fixtures::SixteenColour(uint32_t(entry)) & 0xFFFFFF : face;
            EXPECT_EQ(grid.At(c * P + G + S / 2, r * P + G + S / 2), want) << "cell " << c << "," << r;
            EXPECT_EQ(grid.At(c * P + G - 1, r * P + G + S / 2), face) << "gap left of " << c << "," << r;
            EXPECT_EQ(grid.At(c * P + G + S - 1, r * P + G - 1), face) << "gap above " << c << "," << r;
        }
    }
    if (grid.width > 32 * P) EXPECT_EQ(grid.At(32 * P, 4 * P), face) << "right of the grid";
    SaveArtifact(L"viewer-palette.png", CaptureWindow(viewer.window, true));

    // The tooltip is a popup of the viewer's thread; its tool is the palette view.
    PostMessageW(palette, WM_MOUSEMOVE, 0, MAKELPARAM(3 * P + G + 1, G + 1));
    viewer.Settle();
    std::vector<HWND> tooltips;
    EnumThreadWindows(
        viewer.process.dwThreadId,
        [](HWND w, LPARAM parameter) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(w, name, 64);
            if (_wcsicmp(name, TOOLTIPS_CLASSW) == 0) reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(w);
            return TRUE;
        },
        LPARAM(&tooltips));
    auto toolText = [&](HWND tooltip) {
        RemoteBuffer remote(viewer.process.hProcess, sizeof(TOOLINFOW) + 256);
        TOOLINFOW tool = {};
        tool.cbSize = sizeof(tool);
        tool.hwnd = palette;
        tool.uId = UINT_PTR(palette);
        tool.lpszText = remote.At<wchar_t>(sizeof(TOOLINFOW));
        remote.Write(&tool, sizeof(tool));
        remote.Write(L"", sizeof(wchar_t), sizeof(TOOLINFOW));
        SendMessageW(tooltip, TTM_GETTEXTW, 100, LPARAM(remote.address));
        wchar_t text[128] = {};
        remote.Read(text, 200, sizeof(TOOLINFOW));
        return std::wstring(text);
    };
    HWND tooltip = nullptr;
    for (HWND candidate : tooltips) {
        if (toolText(candidate).compare(0, 6, L"Color ") == 0) tooltip = candidate;
    }
    ASSERT_NE(tooltip, nullptr) << "no tooltip names a colour (" << tooltips.size() << " tooltips)";
    const uint32_t three = fixtures::SixteenColour(3);
    const std::wstring expected = L"Color 3: R " + std::to_wstring((three >> 16) & 0xFF) + L": G " +
                                  std::to_wstring((three >> 8) & 0xFF) + L": B " + std::to_wstring(three & 0xFF);
    EXPECT_EQ(toolText(tooltip), expected);
    EXPECT_TRUE(IsWindowVisible(tooltip));

    PostMessageW(palette, WM_MOUSEMOVE, 0, MAKELPARAM(16 * P + G + 1, G + 1));  // the 17th cell
    viewer.Settle();
    EXPECT_FALSE(IsWindowVisible(tooltip)) << "the tooltip over an empty cell is hidden";

    // A palette with transparent entries (a DID sprite's): their alpha follows " / C ".
    viewer.DropFile(WriteFixture(L"palette.did", fixtures::DidSprite()));
    ASSERT_TRUE(viewer.WaitUntil([&] { return viewer.Title() == kTitlePrefix + L"palette.did"; }));
    ASSERT_TRUE(viewer.WaitForLoaded());
    ASSERT_TRUE(IsWindowVisible(palette)) << "the Palette tab stays chosen";
    const std::vector<uint32_t> entries = DecodeFixture(fixtures::DidSprite(), 0).palette;
    ASSERT_GE(entries.size(), 2u);
    for (int entry : {0, 1}) {
        PostMessageW(palette, WM_MOUSEMOVE, 0, MAKELPARAM(entry * P + G + 1, G + 2));
        viewer.Settle();
        const uint32_t c = entries[size_t(entry)];
        std::wstring want = L"Color " + std::to_wstring(entry) + L": R " + std::to_wstring((c >> 16) & 0xFF) +
                            L": G " + std::to_wstring((c >> 8) & 0xFF) + L": B " + std::to_wstring(c & 0xFF);
        if ((c >> 24) < 255) want += L" / C " + std::to_wstring(c >> 24);
        EXPECT_EQ(toolText(tooltip), want);
        EXPECT_EQ((c >> 24) < 255, entry == 0) << "the fixture's first entry is the transparent one";
    }
}

}  // namespace
