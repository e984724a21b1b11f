// Binding file extensions as a person does it: the command's question is
// answered by the test, the viewer's lines are read from its diagnostics box
// and the current user's registry is read back. Keys the viewer would find
// already set (empty, another program's, other types, one it may not open)
// are prepared by the test; everything is removed again around each test.
#include <aclapi.h>
#include <sddl.h>

#include "tests/win/viewer_driver.h"
#include "tests/win/viewer_fault_probe.h"

namespace {

using namespace viewer_test;

constexpr WPARAM kBindCommand = 16651;
const wchar_t kClasses[] = L"Software\\Classes\\";

struct ProgramCase {
    const wchar_t* id;
    const wchar_t* friendlyName;
};
const ProgramCase kPrograms[] = {
    {L"varnok.bmp", L"Windows Bitmap"},
    {L"varnok.iff_bm", L"Amiga Bitmap"},
    {L"varnok.pcx", L"PC Paintbrush Image"},
    {L"varnok.stl", L"Stereolithography File"},
    {L"varnok.spr", L"Doom/Quake/Half-Life Sprite"},
    {L"varnok.tim", L"PlayStation Texture"},
    {L"varnok.vrml", L"Virtual Reality Modeling Language File"},
    {L"varnok.wad", L"Doom/Quake/Half-Life Texture Archive"},
};

struct ExtensionCase {
    const wchar_t* extension;
    const wchar_t* programId;
};
// In the order of the viewer's lines.
const ExtensionCase kExtensions[] = {
    {L".bmp", L"varnok.bmp"},        {L".016", L"varnok.bmp"},        {L".256", L"varnok.bmp"},
    {L".iff", L"varnok.iff_bm"},     {L".iff8", L"varnok.iff_bm"},    {L".iff24", L"varnok.iff_bm"},
    {L".lbm", L"varnok.iff_bm"},     {L".ilbm", L"varnok.iff_bm"},    {L".ilbm24", L"varnok.iff_bm"},
    {L".ilbm128", L"varnok.iff_bm"}, {L".ilbm256", L"varnok.iff_bm"}, {L".ham", L"varnok.iff_bm"},
    {L".ham6", L"varnok.iff_bm"},    {L".ham8", L"varnok.iff_bm"},    {L".sham", L"varnok.iff_bm"},
    {L".pbm", L"varnok.iff_bm"},     {L".acbm", L"varnok.iff_bm"},    {L".pcx", L"varnok.pcx"},
    {L".pcc", L"varnok.pcx"},        {L".spr", L"varnok.spr"},        {L".tim", L"varnok.tim"},
    {L".wad", L"varnok.wad"},        {L".wrl", L"varnok.vrml"},       {L".stl", L"varnok.stl"},
    {L".wrz", L"varnok.vrml"},
};

std::wstring ClassKey(const std::wstring& name) { return kClasses + name; }

// A key with an access list that lets everyone read it and nothing more.
bool MakeReadOnlyKey(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool made = ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                     nullptr) &&
                RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    LocalFree(descriptor);
    RegCloseKey(key);
    return made;
}

void AllowEverything(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC, &key)) return;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                             nullptr)) {
        RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        LocalFree(descriptor);
    }
    RegCloseKey(key);
}

// What binding writes, and what the tests prepare, goes; subkeys that others
// wrote below an extension's key (the thumbnail servers') stay.
void RemoveBindings() {
    for (const ProgramCase& program : kPrograms) RegDeleteTreeW(HKEY_CURRENT_USER, ClassKey(program.id).c_str());
    for (const ExtensionCase& e : kExtensions) {
        const std::wstring path = ClassKey(e.extension);
        AllowEverything(path);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key)) continue;
        RegDeleteValueW(key, nullptr);
        RegDeleteValueW(key, L"PerceivedType");
        RegCloseKey(key);
        RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());  // only when nothing is left in it
    }
}

struct RegistryValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<uint8_t> bytes;
    std::wstring Text() const {
        std::wstring text(bytes.size() / 2, L'\0');
        memcpy(&text[0], bytes.data(), text.size() * 2);
        return text;
    }
};

RegistryValue ReadValue(const std::wstring& path, const wchar_t* name) {
    RegistryValue value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key)) return value;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.bytes.resize(size);
        value.present = RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size) == ERROR_SUCCESS;
        value.bytes.resize(size);
    }
    RegCloseKey(key);
    return value;
}

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key)) return false;
    RegCloseKey(key);
    return true;
}

// A string value exactly as the viewer must write it: plain string type, its
// size counting the terminating zero.
void ExpectString(const std::wstring& path, const wchar_t* name, const std::wstring& text) {
    const RegistryValue value = ReadValue(path, name);
    SCOPED_TRACE(Narrow(path) + " " + (name ? Narrow(name) : "(default)"));
    ASSERT_TRUE(value.present);
    EXPECT_EQ(value.type, DWORD(REG_SZ));
    EXPECT_EQ(value.bytes.size(), (text.size() + 1) * 2);
    EXPECT_EQ(value.Text(), text + L'\0');
}

void SetValue(const std::wstring& path, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, nullptr, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The viewer's own message box: owned by its window, with the command's title.
HWND FindQuestion(const Viewer& viewer) {
    for (HWND w = FindWindowW(L"#32770", L"Bind File Extensions"); w;
         w = FindWindowExW(nullptr, w, L"#32770", L"Bind File Extensions")) {
        if (GetWindow(w, GW_OWNER) == viewer.window && IsWindowVisible(w)) return w;
    }
    return nullptr;
}

// A system icon as a static control shows it: drawn at its size on the
// colour, as 0x00RRGGBB values, top row first.
std::vector<uint32_t> IconPixels(const wchar_t* name, int width, int height, uint32_t background) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    uint32_t* pixels = static_cast<uint32_t*>(bits);
    std::fill(pixels, pixels + width * height, background);
    DrawIconEx(dc, 0, 0, LoadIconW(nullptr, name), GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0, nullptr,
               DI_NORMAL);
    GdiFlush();
    std::vector<uint32_t> drawn(pixels, pixels + width * height);
    for (uint32_t& p : drawn) p &= 0xFFFFFF;
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return drawn;
}

std::wstring WindowText(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

class Binding : public testing::Test {
  protected:
    void SetUp() override {
        RemoveBindings();
        ASSERT_TRUE(viewer.Start()) << "the viewer's window did not become ready";
    }
    void TearDown() override { RemoveBindings(); }

    // Runs the command and answers its question with the button; false when
    // the question does not appear or does not go.
    bool Bind(int answer) {
        PostMessageW(viewer.window, WM_COMMAND, kBindCommand, 0);
        HWND question = nullptr;
        if (!viewer.WaitUntil([&] { return (question = FindQuestion(viewer)) != nullptr; }, 10000)) return false;
        // Yes and No, No the default, the question's icon and text.
        EXPECT_NE(GetDlgItem(question, IDYES), nullptr);
        EXPECT_NE(GetDlgItem(question, IDNO), nullptr);
        EXPECT_EQ(GetDlgItem(question, IDOK), nullptr);
        EXPECT_EQ(GetDlgItem(question, IDCANCEL), nullptr);
        EXPECT_EQ(GetWindowLongW(GetDlgItem(question, IDNO), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        EXPECT_EQ(GetWindowLongW(GetDlgItem(question, IDYES), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
        EXPECT_EQ(viewer.Focus(), GetDlgItem(question, IDNO));
        EXPECT_EQ(WindowText(GetDlgItem(question, 0xFFFF)),
                  L"Permanently binds image files to open with this program. This cannot be undone. Are you sure?");
        HWND icon = GetDlgItem(question, 0x440);
        EXPECT_NE(icon, nullptr);
        if (icon) {
            const Capture shown = CaptureWindow(icon, false);
            EXPECT_GT(shown.width, 0);
            const uint32_t background = shown.At(0, 0);
            EXPECT_EQ(shown.pixels, IconPixels(IDI_QUESTION, shown.width, shown.height, background))
                << "the question icon";
            EXPECT_NE(shown.pixels, IconPixels(IDI_WARNING, shown.width, shown.height, background));
        }
        PostMessageW(question, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), LPARAM(GetDlgItem(question, answer)));
        const bool gone = viewer.WaitUntil([&] { return !IsWindow(question); }, 10000);
        viewer.Settle();
        return gone;
    }

    // The full path of the running viewer, as its open command must name it.
    std::wstring ProgramPath() const {
        wchar_t path[MAX_PATH * 2] = {};
        GetModuleFileNameExW(viewer.process.hProcess, nullptr, path, MAX_PATH * 2);
        return path;
    }

    Viewer viewer;
};

std::vector<std::wstring> ResultLines(const wchar_t* result) {
    std::vector<std::wstring> lines;
    for (const ExtensionCase& e : kExtensions) lines.push_back(std::wstring(e.extension) + L": " + result);
    return lines;
}

TEST_F(Binding, AnsweringNoWritesNothingAndPrintsNothing) {
    ASSERT_TRUE(Bind(IDNO));
    EXPECT_EQ(viewer.Diagnostics(), L"");
    for (const ProgramCase& program : kPrograms) EXPECT_FALSE(KeyExists(ClassKey(program.id))) << Narrow(program.id);
    for (const ExtensionCase& e : kExtensions) {
        EXPECT_FALSE(ReadValue(ClassKey(e.extension), nullptr).present) << Narrow(e.extension);
    }
}

TEST_F(Binding, YesWritesEveryProgramAndExtensionAndASecondRunFindsThemBound) {
    // .wrl.gz and .stl.gz end in .gz, which any compressed file may: no program of ours.
    ASSERT_FALSE(ReadValue(ClassKey(L".gz"), nullptr).present);
    ASSERT_TRUE(Bind(IDYES));
    EXPECT_FALSE(ReadValue(ClassKey(L".gz"), nullptr).present);
    EXPECT_EQ(Lines(viewer.Diagnostics()), ResultLines(L"OK"));
    const std::wstring command = L"\"" + ProgramPath() + L"\" \"%1\"";
    ASSERT_GT(command.size(), 8u);
    for (const ProgramCase& program : kPrograms) {
        ExpectString(ClassKey(program.id), L"FriendlyTypeName", program.friendlyName);
        ExpectString(ClassKey(program.id) + L"\\shell\\open\\command", nullptr, command);
    }
    for (const ExtensionCase& e : kExtensions) {
        ExpectString(ClassKey(e.extension), nullptr, e.programId);
        ExpectString(ClassKey(e.extension), L"PerceivedType", L"image");
    }

    // Nothing changes the second time; every extension is already bound.
    SendMessageW(viewer.Control(19), WM_SETTEXT, 0, LPARAM(L""));
    ASSERT_TRUE(Bind(IDYES));
    EXPECT_EQ(Lines(viewer.Diagnostics()), ResultLines(L"already bound"));
    for (const ExtensionCase& e : kExtensions) ExpectString(ClassKey(e.extension), nullptr, e.programId);
}

// Extensions the viewer finds with a default value already there.
TEST_F(Binding, OnlyExtensionsWithoutAProgramAreBound) {
    const wchar_t empty[] = L"";
    const wchar_t other[] = L"OtherViewer.Picture";
    const DWORD number = 7;
    const std::wstring longName(400, L'x');
    SetValue(ClassKey(L".pcx"), REG_SZ, empty, sizeof(empty));                              // an empty string: bound
    SetValue(ClassKey(L".pcc"), REG_SZ, nullptr, 0);                                        // no bytes at all: bound
    SetValue(ClassKey(L".tim"), REG_SZ, other, sizeof(other));                              // another program's: kept
    SetValue(ClassKey(L".wad"), REG_DWORD, &number, sizeof(number));                        // another type: kept
    SetValue(ClassKey(L".spr"), REG_SZ, longName.c_str(), DWORD(longName.size() + 1) * 2);  // long: kept
    // A key the viewer may read but not write: a registry error, then "error".
    ASSERT_TRUE(MakeReadOnlyKey(ClassKey(L".ham8")));

    ASSERT_TRUE(Bind(IDYES));
    std::vector<std::wstring> expected;
    wchar_t systemText[1024] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
                   ERROR_ACCESS_DENIED, 0, systemText, 1024, nullptr);
    for (const ExtensionCase& e : kExtensions) {
        const std::wstring name = e.extension;
        if (name == L".ham8") {
            expected.push_back(L"Windows Registry Error: \"HKCU\\Software\\Classes\\.ham8\": " +
                               std::wstring(systemText));
            expected.push_back(L".ham8: error");
        } else if (name == L".tim" || name == L".wad" || name == L".spr") {
            expected.push_back(name + L": already bound");
        } else {
            expected.push_back(name + L": OK");
        }
    }
    EXPECT_EQ(Lines(viewer.Diagnostics()), expected);

    ExpectString(ClassKey(L".pcx"), nullptr, L"varnok.pcx");
    ExpectString(ClassKey(L".pcx"), L"PerceivedType", L"image");
    ExpectString(ClassKey(L".pcc"), nullptr, L"varnok.pcx");
    ExpectString(ClassKey(L".tim"), nullptr, other);
    ExpectString(ClassKey(L".spr"), nullptr, longName);
    const RegistryValue kept = ReadValue(ClassKey(L".wad"), nullptr);
    EXPECT_EQ(kept.type, DWORD(REG_DWORD));
    EXPECT_EQ(kept.bytes, std::vector<uint8_t>({7, 0, 0, 0}));
    // A bound extension's key is left as it was.
    for (const wchar_t* untouched : {L".tim", L".wad", L".spr", L".ham8"}) {
        EXPECT_FALSE(ReadValue(ClassKey(untouched), L"PerceivedType").present) << Narrow(untouched);
    }
    EXPECT_FALSE(ReadValue(ClassKey(L".ham8"), nullptr).present);
    // The rest is bound as usual.
    ExpectString(ClassKey(L".stl"), nullptr, L"varnok.stl");
    ExpectString(ClassKey(L"varnok.pcx"), L"FriendlyTypeName", L"PC Paintbrush Image");
}

// Without its own path the viewer has no open command to write: it writes
// nothing (program ids with an empty command would leave double-clicks that
// fail) and says why in one line.
TEST_F(Binding, WithoutTheProgramsOwnPathNothingIsBound) {
    FaultSet fault = {};
    ASSERT_TRUE(RunInViewer(viewer, "FailModuleFileName", &fault, &fault, sizeof fault));
    ASSERT_EQ(fault.done, 1u);
    ASSERT_TRUE(Bind(IDYES));
    wchar_t systemText[1024] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
                   ERROR_INSUFFICIENT_BUFFER, 0, systemText, 1024, nullptr);
    std::wstring reason = systemText;
    while (!reason.empty() && reason.back() == L' ') reason.pop_back();
    EXPECT_EQ(Lines(viewer.Diagnostics()),
              std::vector<std::wstring>({L"no file extensions bound: the program's own path cannot be read (" +
                                         reason + L")"}));
    for (const ProgramCase& program : kPrograms) {
        EXPECT_FALSE(ReadValue(ClassKey(program.id), L"FriendlyTypeName").present) << Narrow(program.id);
        EXPECT_FALSE(ReadValue(ClassKey(std::wstring(program.id) + L"\\shell\\open\\command"), nullptr).present)
            << Narrow(program.id);
    }
    for (const ExtensionCase& e : kExtensions) {
        EXPECT_FALSE(ReadValue(ClassKey(e.extension), nullptr).present) << Narrow(e.extension);
    }
}

// A program id's key that cannot be created gives its registry error line;
// the other program ids and every extension are still written.
TEST_F(Binding, AProgramKeyThatCannotBeCreatedIsReportedAndTheRestIsBound) {
    FaultSet fault = {};
    wcscpy(fault.text, L"Software\\Classes\\varnok.pcx");
    ASSERT_TRUE(RunInViewer(viewer, "RefuseRegistryKey", &fault, &fault, sizeof fault));
    ASSERT_EQ(fault.done, 1u);
    ASSERT_TRUE(Bind(IDYES));
    wchar_t systemText[1024] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
                   ERROR_ACCESS_DENIED, 0, systemText, 1024, nullptr);
    std::vector<std::wstring> expected = {L"Windows Registry Error: \"HKCU\\Software\\Classes\\varnok.pcx\": " +
                                          std::wstring(systemText)};
    for (const std::wstring& line : ResultLines(L"OK")) expected.push_back(line);
    EXPECT_EQ(Lines(viewer.Diagnostics()), expected);
    EXPECT_FALSE(ReadValue(ClassKey(L"varnok.pcx"), L"FriendlyTypeName").present);
    ExpectString(ClassKey(L"varnok.bmp"), L"FriendlyTypeName", L"Windows Bitmap");
    ExpectString(ClassKey(L"varnok.wad"), L"FriendlyTypeName", L"Doom/Quake/Half-Life Texture Archive");
    ExpectString(ClassKey(L".pcx"), nullptr, L"varnok.pcx");
    ExpectString(ClassKey(L".stl"), nullptr, L"varnok.stl");
}

}  // namespace
