// File-extension binding for the current user.
#include "viewer/binding.h"

#include <shlobj.h>

#include "foundation/bytes.h"
#include "viewer/diagnostics_box.h"

namespace {

// The id becomes a key below the classes prefix and friendlyName its FriendlyTypeName value. An id
// must be spelled exactly as the programId in kExtensions, because nothing here checks the two
// tables against each other.
struct ProgramId {
    const Utf16* id;
    const Utf16* friendlyName;
};

// Written in this order.
const ProgramId kProgramIds[] = {
    {u"varnok.bmp", u"Windows Bitmap"},
    {u"varnok.iff_bm", u"Amiga Bitmap"},
    {u"varnok.pcx", u"PC Paintbrush Image"},
    {u"varnok.stl", u"Stereolithography File"},
    {u"varnok.spr", u"Doom/Quake/Half-Life Sprite"},
    {u"varnok.tim", u"PlayStation Texture"},
    {u"varnok.vrml", u"Virtual Reality Modeling Language File"},
    {u"varnok.wad", u"Doom/Quake/Half-Life Texture Archive"},
};

// One row gives the key to open, the default value it may receive and the number of its
// PerceivedType text. Rows are handled independently, so a failing one does not stop the next.
struct ExtensionBinding {
    const Utf16* extension;
    const Utf16* programId;
    int32_t perceivedType;  // the platform's perceived-type number; 0 writes none
};

constexpr int32_t kPerceivedImage = 2;

// Processed in this order. .wrz is compressed VRML; .wrl.gz and .stl.gz are
// not here: the shell names a file by its last extension, and .gz holds any
// kind of data.
const ExtensionBinding kExtensions[] = {
    {u".bmp", u"varnok.bmp", kPerceivedImage},        {u".016", u"varnok.bmp", kPerceivedImage},
    {u".256", u"varnok.bmp", kPerceivedImage},        {u".iff", u"varnok.iff_bm", kPerceivedImage},
    {u".iff8", u"varnok.iff_bm", kPerceivedImage},    {u".iff24", u"varnok.iff_bm", kPerceivedImage},
    {u".lbm", u"varnok.iff_bm", kPerceivedImage},     {u".ilbm", u"varnok.iff_bm", kPerceivedImage},
    {u".ilbm24", u"varnok.iff_bm", kPerceivedImage},  {u".ilbm128", u"varnok.iff_bm", kPerceivedImage},
    {u".ilbm256", u"varnok.iff_bm", kPerceivedImage}, {u".ham", u"varnok.iff_bm", kPerceivedImage},
    {u".ham6", u"varnok.iff_bm", kPerceivedImage},    {u".ham8", u"varnok.iff_bm", kPerceivedImage},
    {u".sham", u"varnok.iff_bm", kPerceivedImage},    {u".pbm", u"varnok.iff_bm", kPerceivedImage},
    {u".acbm", u"varnok.iff_bm", kPerceivedImage},    {u".pcx", u"varnok.pcx", kPerceivedImage},
    {u".pcc", u"varnok.pcx", kPerceivedImage},        {u".spr", u"varnok.spr", kPerceivedImage},
    {u".tim", u"varnok.tim", kPerceivedImage},        {u".wad", u"varnok.wad", kPerceivedImage},
    {u".wrl", u"varnok.vrml", kPerceivedImage},       {u".stl", u"varnok.stl", kPerceivedImage},
    {u".wrz", u"varnok.vrml", kPerceivedImage},
};

// Indexed by the perceived-type number plus one.
const Utf16* const kPerceivedTypeTexts[] = {u"folder", u"unknown", u"text",       u"image",
                                            u"audio",  u"video",   u"compressed", u"document"};

// Used as the root in error records; CreateUserKey opens its keys through HKEY_CURRENT_USER, so
// both must mean the same root.
constexpr uint64_t kCurrentUserRoot = 0x80000001;
constexpr uint32_t kPathCapacity = 32767;  // the longest path the system gives
// The longest path built here is the command key of varnok.iff_bm: 17 + 13 + 19 units and the zero
// make 50. ClassesKeyPath checks no length, so new table names have to stay within this capacity.
constexpr uint32_t kKeyPathCapacity = 128;
constexpr uint32_t kShortStringBytes = 512;  // a default value read in place: 256 units

const Utf16 kClassesPrefix[] = u"Software\\Classes\\";
const Utf16 kCommandSuffix[] = u"\\shell\\open\\command";

const wchar_t kConfirmTitle[] = L"Bind File Extensions";
const wchar_t kConfirmText[] =
    L"Permanently binds image files to open with this program. This cannot be undone. Are you sure?";

uint32_t TextLength(const Utf16* text) {
    uint32_t length = 0;
    while (text[length]) ++length;
    return length;
}

// Appends a zero-terminated text; gives the position of the terminator.
Utf16* Append(Utf16* out, const Utf16* text) {
    while (*text) *out++ = *text++;
    *out = 0;
    return out;
}

// Changes the pointer type only: wchar_t is 16 bits wide on Windows, like the units of these
// texts.
const wchar_t* Wide(const Utf16* text) { return reinterpret_cast<const wchar_t*>(text); }

// "Software\Classes\" + name (+ suffix); every name of the tables fits.
void ClassesKeyPath(Utf16* out, const Utf16* name, const Utf16* suffix) {
    // Append returns the terminator's position, so the next piece overwrites that zero and the
    // parts join into one text.
    Utf16* at = Append(out, kClassesPrefix);
    at = Append(at, name);
    if (suffix) Append(at, suffix);
}

// Writes the friendly name, then the command below a second key. Both values are overwritten on
// each binding run, unlike the extensions' defaults, so the command follows the program's present
// path. If the first key cannot be created, the command key is not tried.
void WriteProgramId(const ProgramId& program, const Utf16* openCommand, const DiagnosticSink* sink) {
    Utf16 path[kKeyPathCapacity];
    ClassesKeyPath(path, program.id, nullptr);
    HKEY key = CreateUserKey(path, KEY_WRITE, sink);
    if (!key) return;
    SetStringValue(key, u"FriendlyTypeName", program.friendlyName, sink);
    RegCloseKey(key);
    ClassesKeyPath(path, program.id, kCommandSuffix);
    key = CreateUserKey(path, KEY_WRITE, sink);
    if (!key) return;
    // Without a command the key still exists, but its default value stays as it was.
    if (openCommand) SetStringValue(key, nullptr, openCommand, sink);
    RegCloseKey(key);
}

// Tells whether a string default of size bytes holds text. A 2-byte value with just the zero is
// empty; "a" and its zero, 4 bytes, is content. Up to 512 bytes go into the stack buffer, more
// into a heap block freed below.
bool StringHasContent(HKEY key, DWORD size) {
    Utf16 inPlace[kShortStringBytes / 2 + 1] = {};
    Utf16* text = inPlace;
    if (size > kShortStringBytes) {
        text = static_cast<Utf16*>(ProcessAllocZeroed(uint64_t(size) + 2));
        // Unread, it may well have content: it is not overwritten.
        if (!text) return true;
    }
    // Goes in as the room in the buffer and comes back as the bytes read. A value that grew since
    // its size was asked gives an error status and so counts as content.
    DWORD read = size;
    const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &read);
    // A value that changed meanwhile or cannot be read is left as it is.
    const bool content = status != ERROR_SUCCESS || (read >= 2 && text[0] != 0);
    if (text != inPlace) ProcessFree(text);
    return content;
}

// The result text of one extension.
const Utf16* BindExtension(const ExtensionBinding& binding, const DiagnosticSink* sink) {
    Utf16 path[kKeyPathCapacity];
    ClassesKeyPath(path, binding.extension, nullptr);
    // Query access is needed besides write access: with KEY_WRITE alone the query in
    // HasBoundDefault would fail, count as no default, and an existing binding would be
    // overwritten.
    HKEY key = CreateUserKey(path, KEY_ALL_ACCESS, sink);
    if (!key) return u"error";
    // A key that already names a program is left untouched.
    if (HasBoundDefault(key)) {
        RegCloseKey(key);
        return u"already bound";
    }
    const bool bound = SetStringValue(key, nullptr, binding.programId, sink);
    // A failing perceived type is reported but leaves the result.
    if (binding.perceivedType != 0) {
        // The table starts at -1 for folder, hence the shift: kPerceivedImage is 2 and index 3
        // gives "image". Numbers from -1 to 6 stay inside the table.
        SetStringValue(key, u"PerceivedType", kPerceivedTypeTexts[binding.perceivedType + 1], sink);
    }
    RegCloseKey(key);
    return bound ? u"OK" : u"error";
}

void AppendResultLine(ViewerState* state, const Utf16* extension, const Utf16* result) {
    // The longest line is ".ilbm128: already bound", 23 units and the zero. Longer extensions or
    // result texts must still fit.
    Utf16 line[48];
    Utf16* at = Append(line, extension);
    at = Append(at, u": ");
    Append(at, result);
    AppendToDiagnostics(state, line);
}

// "no file extensions bound: the program's own path cannot be read (<system text>)"
void ReportMissingProgramPath(ViewerState* state, DWORD error) {
    Utf16 line[640];
    Utf16* at = Append(line, u"no file extensions bound: the program's own path cannot be read");
    wchar_t reason[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                            FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, error, 0, reason, 512, nullptr);
    if (length) {
        at = Append(at, u" (");
        // The system's text may end in blanks.
        DWORD end = length;
        while (end && reason[end - 1] == L' ') --end;
        reason[end] = 0;
        at = Append(at, reinterpret_cast<const Utf16*>(reason));
        Append(at, u")");
    }
    AppendToDiagnostics(state, line);
}

}  // namespace

const Utf16* OpenCommand() {
    static Utf16* command = nullptr;
    if (command) return command;
    Utf16* path = static_cast<Utf16*>(ProcessAlloc(kPathCapacity * sizeof(Utf16)));
    if (!path) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const DWORD length = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path), kPathCapacity);
    // Cut short or unknown: no command rather than one naming another file.
    if (length == 0 || length >= kPathCapacity) {
        const DWORD error = length ? DWORD(ERROR_INSUFFICIENT_BUFFER) : GetLastError();
        ProcessFree(path);
        SetLastError(error);
        return nullptr;
    }
    path[length] = 0;
    Utf16* built = static_cast<Utf16*>(ProcessAlloc((uint64_t(length) + 8) * sizeof(Utf16)));
    if (built) {
        Utf16* at = Append(built, u"\"");
        at = Append(at, path);
        Append(at, u"\" \"%1\"");
    }
    ProcessFree(path);
    if (!built) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    command = built;
    return command;
}

void ReportRegistryKeyError(const DiagnosticSink* sink, uint32_t error, const Utf16* subkey) {
    if (!sink) return;
    // The record sits on this stack frame and is passed by address, so a receiver can use it only
    // until Report returns.
    RegistryKeyError record = {kCurrentUserRoot, subkey, error};
    Report(sink, kCodeRegistryKeyError, uint64_t(uintptr_t(&record)));
}

HKEY CreateUserKey(const Utf16* subkey, REGSAM access, const DiagnosticSink* sink) {
    HKEY key = nullptr;
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, Wide(subkey), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                           nullptr, &key, nullptr);
    // The caller owns the open key and has to close it with RegCloseKey.
    if (status == ERROR_SUCCESS) return key;
    ReportRegistryKeyError(sink, uint32_t(status), subkey);
    return nullptr;
}

bool SetStringValue(HKEY key, const Utf16* name, const Utf16* text, const DiagnosticSink* sink) {
    // Registry sizes are in bytes: "varnok.bmp" has 10 units, so 22 bytes are written with its
    // zero.
    const DWORD bytes = (TextLength(text) + 1) * sizeof(Utf16);
    const LSTATUS status =
        RegSetValueExW(key, name ? Wide(name) : nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
    if (status == ERROR_SUCCESS) return true;
    if (sink) {
        RegistryValueError record = {uint64_t(uintptr_t(key)), name, uint32_t(status)};
        Report(sink, kCodeRegistryValueError, uint64_t(uintptr_t(&record)));
    }
    return false;
}

bool HasBoundDefault(HKEY key) {
    DWORD type = REG_NONE, size = 0;
    // A null data pointer asks for type and size only. A missing default value makes the query
    // fail, which counts as unbound.
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (size == 0) return false;
    if (type == REG_SZ || type == REG_EXPAND_SZ) return StringHasContent(key, size);
    return true;
}

void BindFileExtensions(ViewerState* state) {
    if (MessageBoxW(state->mainWindow, kConfirmText, kConfirmTitle, MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) !=
        IDYES) {
        return;
    }
    const DiagnosticSink* sink = &state->viewerSink.sink;
    const Utf16* openCommand = OpenCommand();
    // Program ids without a command would make every double-click fail in
    // the shell: nothing is written, and the box says why.
    if (!openCommand) {
        ReportMissingProgramPath(state, GetLastError());
        return;
    }
    for (const ProgramId& program : kProgramIds) WriteProgramId(program, openCommand, sink);
    for (const ExtensionBinding& binding : kExtensions) {
        AppendResultLine(state, binding.extension, BindExtension(binding, sink));
    }
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}
