/*
 * Turns diagnostic reports into finished UTF-16 lines and hands them to a consumer callback.
 * FormatDiagnostic is the entry: it passes some codes on unchanged, applies the text limit, then
 * tries the VRML tables, the sorted plain catalogue, the caller's own text and finally the
 * composers. Composed lines are built through a Writer, a cursor that cuts at the end of its
 * buffer. The FormattingSink record carries the text base and the text count from one report to
 * the next, so InitFormattingSink must run before the first report.
 */
#include "foundation/catalogue.h"

#include "foundation/memory.h"

#include "foundation/catalogue_tables.inc"

// FindVrmlMessage repeats these three sizes as literal bounds, so a table that grows or shrinks
// must change both places.
static_assert(sizeof(kVrmlNotices) / sizeof(kVrmlNotices[0]) == 4, "class 00 table");
static_assert(sizeof(kVrmlWarnings) / sizeof(kVrmlWarnings[0]) == 39, "class 01 table");
static_assert(sizeof(kVrmlErrors) / sizeof(kVrmlErrors[0]) == 65, "class 10 table");

// Ordered in threes (general, VRML 1, VRML 2) by rising severity. FormatDiagnostic takes index 9
// and up as errors, so the order matters.
static const char* const kVrmlCategoryNames[12] = {
    "VRML info",    "VRML 1 info",    "VRML 2 info",
    "VRML warning", "VRML 1 warning", "VRML 2 warning",
    "VRML compatibility warning", "VRML 1 compatibility warning", "VRML 2 compatibility warning",
    "VRML error",   "VRML 1 error",   "VRML 2 error",
};

constexpr uint8_t kFirstVrmlErrorCategory = 9;
// One past the last category name: entries with this value have no fixed prefix, and ComposeVrml
// builds their whole text from the code.
constexpr uint8_t kComposedCategory = 12;

// Room for any prefix, a registry path or value name cut to kQuotedLimit, and
// the longest system message.
constexpr uint32_t kQuotedLimit = 16383;
// 65535 + 16383 + 128 = 82046 units, about 164 KB when it stands on the stack.
constexpr uint32_t kComposeCapacity = kSystemMessageCapacity + kQuotedLimit + 128;

// Binary search over the half-open range [low, high); kPlainCatalogue must stay sorted by
// ascending code, or existing entries are missed.
const char* CatalogueText(uint32_t code) {
    size_t low = 0, high = sizeof(kPlainCatalogue) / sizeof(kPlainCatalogue[0]);
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (kPlainCatalogue[middle].code == code) return kPlainCatalogue[middle].text;
        if (kPlainCatalogue[middle].code < code) low = middle + 1;
        else high = middle;
    }
    return nullptr;
}

// The top two bits choose the table and the low 28 bits the entry: 0x40000882 gives class 1 and
// index 0x882 - 0x880 = 2, so kVrmlWarnings[2]. Classes 2 and 3 share the error table.
const VrmlMessage* FindVrmlMessage(uint32_t code) {
    const uint32_t low = code & 0x0FFFFFFF;
    if (low < 0x880 || low > 0x8FF) return nullptr;
    const uint32_t index = low - 0x880;
    // Indices past a table's end are not raised; they read as unknown codes.
    switch (code >> 30) {
    case 0: return index < 4 ? &kVrmlNotices[index] : nullptr;
    case 1: return index < 39 ? &kVrmlWarnings[index] : nullptr;
    default: return index < 65 ? &kVrmlErrors[index] : nullptr;
    }
}

const char* VrmlCategoryName(uint8_t category) {
    return category < kComposedCategory ? kVrmlCategoryNames[category] : nullptr;
}

// Scans from the base on each call, so the cost grows with the position. A position at or before
// the base gives 1, and a line feed at the position itself is not counted yet.
uint64_t LineNumberAt(const uint8_t* base, const uint8_t* position) {
    uint64_t line = 1;
    for (const uint8_t* at = base; at < position; ++at) line += *at == 0x0A;
    return line;
}

// ---- composition ----

namespace {

// Keeps at <= end. The end is exclusive, and the Deliver routines leave one more unit behind it
// for the terminating zero.
struct Writer {
    Utf16* at;
    Utf16* end;
};

// A full buffer drops the unit silently, so an overlong message is cut rather than failing.
void Put(Writer* w, Utf16 unit) {
    if (w->at < w->end) *w->at++ = unit;
}

void PutAscii(Writer* w, const char* text) {
    if (!text) return;
    // The cast through uint8_t keeps bytes from 0x80 up at 0x80 to 0xFF; a signed char would
    // otherwise widen to 0xFF80 and up.
    for (; *text; ++text) Put(w, Utf16(uint8_t(*text)));
}

// A UTF-16 text cut to kQuotedLimit units.
void PutQuoted(Writer* w, const Utf16* text) {
    if (!text) return;
    for (uint32_t n = 0; text[n] && n < kQuotedLimit; ++n) Put(w, text[n]);
}

void PutDecimal(Writer* w, uint64_t value) {
    // The largest 64-bit value has 20 decimal digits. Digits come out lowest first and are written
    // back in reverse: 407 is stored as 7, 0, 4. The do loop makes zero print one digit.
    Utf16 digits[20];
    int n = 0;
    do {
        digits[n++] = Utf16(u'0' + value % 10);
        value /= 10;
    } while (value);
    while (n) Put(w, digits[--n]);
}

void PutHex64(Writer* w, uint64_t value) {
    for (int shift = 60; shift >= 0; shift -= 4) Put(w, u"0123456789ABCDEF"[(value >> shift) & 15]);
}

// Cuts the text to what the buffer still holds (four units per byte), keeping
// `reserve` units free.
void PutTextArgument(Writer* w, const TextArgument* text, size_t reserve) {
    // DecodeTextArgument takes no end pointer, so the length has to be cut beforehand. The cut is
    // made on a copy, which leaves the reporter's record as it was.
    if (!text || !text->bytes) return;
    const size_t room = size_t(w->end - w->at);
    if (room <= reserve) return;
    TextArgument cut = *text;
    // With 101 units free and a reserve of 1, at most 100 / 4 = 25 bytes are decoded.
    const size_t maxBytes = (room - reserve) / 4;
    if (cut.length > maxBytes) cut.length = uint32_t(maxBytes);
    w->at = DecodeTextArgument(&cut, w->at);
}

void PutSystemMessage(Writer* w, uint32_t error) {
    const size_t room = size_t(w->end - w->at);
    w->at = PlatformSystemMessage(error, w->at, room < kSystemMessageCapacity ? room : kSystemMessageCapacity);
}

void PutFeatureLevel(Writer* w, uint64_t level) {
    switch (level) {
    case 0x9100: PutAscii(w, "9"); return;
    case 0x9200: PutAscii(w, "9.0b"); return;
    case 0x9300: PutAscii(w, "9.0c"); return;
    case 0xA000: PutAscii(w, "10"); return;
    case 0xA100: PutAscii(w, "10.1"); return;
    case 0xB100: PutAscii(w, "11.1"); return;
    case 0xB200: PutAscii(w, "11.2"); return;
    case 0xB300: PutAscii(w, "11.3"); return;
    case 0xB400: PutAscii(w, "11.4"); return;
    case 0xC000: PutAscii(w, "12"); return;
    }
    // Levels without a case of their own end here: 0xB000 reads as 11 and 0xC100 as 12.1.
    PutAscii(w, level < 0xB100 ? "11" : "12.1");
}

// One character per byte: printable bytes stand for themselves.
void PutPadding(Writer* w, const uint8_t* bytes) {
    // A pointer that is not null must lead to 48 readable bytes.
    if (!bytes) return;
    for (int i = 0; i < 48; ++i) Put(w, bytes[i] >= 30 && bytes[i] <= 127 ? Utf16(bytes[i]) : u'\uFFFD');
}

const char* const kRootKeyNames[7] = {"HKCR\\", "HKCU\\", "HKLM\\", "HKU\\", "HKPD\\", "HKCC\\", "HKDD\\"};

// Depending on the code, a report's argument is a number or an address; only the code tells which,
// so call this for the matching type and read through it only in that code's case.
template <typename T>
const T* ArgumentAs(uint64_t argument) {
    return reinterpret_cast<const T*>(uintptr_t(argument));
}

void ComposeVrml(Writer* w, const FormattingSink* formatting, const VrmlMessage* entry, uint32_t code,
                 uint64_t argument) {
    if (entry->category != kComposedCategory) {
        PutAscii(w, kVrmlCategoryNames[entry->category]);
        const uint8_t* position = ArgumentAs<uint8_t>(argument);
        if (entry->showLine && position && formatting->textBase && formatting->textBase <= position) {
            PutAscii(w, " (line ");
            PutDecimal(w, LineNumberAt(formatting->textBase, position));
            PutAscii(w, ")");
        }
        PutAscii(w, ": ");
        PutAscii(w, entry->text);
        return;
    }
    const TextArgument* text = ArgumentAs<TextArgument>(argument);
    switch (code) {
    case 0x10000880:
        PutAscii(w, "VRML info: written by ");
        // This code's argument is a zero-terminated 8-bit string, not the TextArgument record that
        // the three cases below read.
        PutAscii(w, ArgumentAs<char>(argument));
        return;
    case 0x10000881:
        PutAscii(w, "VRML info: written ");
        PutTextArgument(w, text, 1);
        return;
    case 0x10000882:
        PutAscii(w, "VRML info: originally stored at \"");
        // The reserve keeps room for the closing quote even when the quoted text is cut.
        PutTextArgument(w, text, 2);
        PutAscii(w, "\"");
        return;
    case 0x10000883:
        PutAscii(w, "VRML info: exported from \"");
        PutTextArgument(w, text, 2);
        PutAscii(w, "\"");
        return;
    }
}

// False when the code has no composed message.
bool ComposeMessage(Writer* w, uint32_t code, uint64_t argument) {
    const TextArgument* text = ArgumentAs<TextArgument>(argument);
    switch (code) {
    case 0x10000D00:
        PutAscii(w, "D3D info: GPU supports Direct3D ");
        PutFeatureLevel(w, argument);
        return true;
    case 0x10000D01:
        // The argument is the device's flag for compute shaders with raw and structured buffers.
        PutAscii(w, argument ? "D3D info: GPU supports compute shaders with raw and structured buffers"
                             : "D3D info: GPU does not support compute shaders with raw and structured buffers");
        return true;
    case 0x10000400: PutAscii(w, "IFF comment: "); PutTextArgument(w, text, 1); return true;
    case 0x10000401: PutAscii(w, "IFF author: "); PutTextArgument(w, text, 1); return true;
    case 0x10000402: PutAscii(w, "IFF copyright: "); PutTextArgument(w, text, 1); return true;
    case 0x10000403: PutAscii(w, "IFF name: "); PutTextArgument(w, text, 1); return true;
    case 0x10000800:
        PutAscii(w, "STL info: written by ");
        PutAscii(w, ArgumentAs<char>(argument));
        return true;
    case 0x10000801:
        PutAscii(w, "STL info: written ");
        PutTextArgument(w, text, 1);
        return true;
    case 0x10000802:
        PutAscii(w, "STL info: written to \"");
        PutTextArgument(w, text, 2);
        PutAscii(w, "\"");
        return true;
    case 0x40000602:
        PutAscii(w, "PCX warning: non-zero padding in header (some programs might refuse to load the image): ");
        PutPadding(w, ArgumentAs<uint8_t>(argument));
        return true;
    case 0x40000605:
        PutAscii(w, "PCX warning: non-zero padding in palette: ");
        PutPadding(w, ArgumentAs<uint8_t>(argument));
        return true;
    case kCodeSystemError:
        PutSystemMessage(w, uint32_t(argument));
        return true;
    case kCodeRegistryKeyError: {
        const RegistryKeyError* record = ArgumentAs<RegistryKeyError>(argument);
        // Returning before anything is written lets DeliverComposed put its placeholder into a
        // still empty buffer.
        if (!record) return false;
        PutAscii(w, "Windows Registry Error: \"");
        // Predefined key handles are sign-extended on 64-bit Windows; the low half names them.
        const uint32_t root = uint32_t(record->rootKey) - 0x80000000u;
        // The subtraction is unsigned, so handles below 0x80000000 wrap to large numbers and this
        // one test rejects both sides. 0x80000002 gives index 2, HKLM; other roots get no prefix.
        if (root < 7) PutAscii(w, kRootKeyNames[root]);
        PutQuoted(w, record->subkeyPath);
        PutAscii(w, "\": ");
        PutSystemMessage(w, record->error);
        return true;
    }
    case kCodeRegistryValueError: {
        const RegistryValueError* record = ArgumentAs<RegistryValueError>(argument);
        if (!record) return false;
        // FormatRegistryValueError assumes kComposeCapacity units from the pointer it gets. That
        // holds because nothing was written before, so this is still the start of
        // DeliverComposed's buffer.
        w->at = FormatRegistryValueError(w->at, record);
        return true;
    }
    }
    return false;
}

// The text lives on the caller's stack or in a block freed right after this call, so a consumer
// that wants to keep it must copy it.
uint64_t Deliver(const FormattingSink* formatting, const Utf16* text, const Utf16* trace) {
    return formatting->consumer(formatting->consumerContext, kCodeReadyText, reinterpret_cast<uintptr_t>(text),
                                trace);
}

}  // namespace

Utf16* SystemMessageText(Utf16* out, uint32_t error) {
    return PlatformSystemMessage(error, out, kSystemMessageCapacity);
}

// Needs room for kComposeCapacity units at out and writes no terminator; the caller adds one at
// the returned position. The key appears as 16 hex digits with leading zeros.
Utf16* FormatRegistryValueError(Utf16* out, const RegistryValueError* record) {
    Writer w = {out, out + kComposeCapacity};
    PutAscii(&w, "Windows Registry Error: \"");
    PutHex64(&w, record->keyHandle);
    if (record->valueName) {
        PutAscii(&w, "\\");
        PutQuoted(&w, record->valueName);
    } else {
        PutAscii(&w, "\\(Default)");
    }
    PutAscii(&w, "\": ");
    PutSystemMessage(&w, record->error);
    return w.at;
}

void InitFormattingSink(FormattingSink* formatting, void* consumerContext, ReportCallback consumer,
                        const uint8_t* textBase) {
    // The sink points back at its own record, so the record must stay in place while in use: a
    // copy would still update the original.
    formatting->sink.context = formatting;
    formatting->sink.report = FormatDiagnostic;
    formatting->sink.ignoresTraces = false;
    formatting->consumerContext = consumerContext;
    formatting->consumer = consumer;
    formatting->textBase = textBase;
    formatting->textLimit = ~uint64_t(0);
    formatting->textCount = 0;
}

namespace {

// Catalogue texts are short: they widen on the stack, longer caller texts on the heap.
constexpr uint64_t kPlainStackCapacity = 512;

uint64_t DeliverPlain(const FormattingSink* formatting, const char* text, const Utf16* trace) {
    uint64_t length = 0;
    while (text[length]) ++length;
    Utf16 onStack[kPlainStackCapacity];
    Utf16* wide = onStack;
    // 511 characters and the zero just fill the stack buffer; from 512 on the text goes to the
    // heap. No sink is passed, so a failed allocation is not reported from inside a report.
    if (length >= kPlainStackCapacity) {
        wide = static_cast<Utf16*>(AllocArray(g_processHeap, length + 1, sizeof(Utf16), nullptr));
        // Without memory the text is dropped and the reporter is told to go on.
        if (!wide) return 1;
    }
    for (uint64_t i = 0; i < length; ++i) wide[i] = Utf16(uint8_t(text[i]));
    wide[length] = 0;
    const uint64_t result = Deliver(formatting, wide, trace);
    if (wide != onStack) ProcessFree(wide);
    return result;
}

// Apart from the plain paths, so that only composed messages pay for the large buffer.
VARNOK_NOINLINE uint64_t DeliverComposed(const FormattingSink* formatting, const VrmlMessage* entry, uint32_t code,
                                         uint64_t argument, const Utf16* trace) {
    // The extra unit takes the terminating zero when the writer has filled the buffer to its end.
    Utf16 buffer[kComposeCapacity + 1];
    Writer w = {buffer, buffer + kComposeCapacity};
    if (entry) {
        ComposeVrml(&w, formatting, entry, code, argument);
    } else if (!ComposeMessage(&w, code, argument)) {
        PutAscii(&w, "<unknown>");
    }
    *w.at = 0;
    return Deliver(formatting, buffer, trace);
}

// The text of a VRML entry that shows no line: category, colon, message.
bool IsFixedVrmlText(const VrmlMessage* entry) { return entry->category != kComposedCategory && !entry->showLine; }

uint64_t DeliverFixedVrml(const FormattingSink* formatting, const VrmlMessage* entry, const Utf16* trace) {
    Utf16 buffer[kPlainStackCapacity];
    // One unit is held back for the zero; a longer text would be cut here.
    Writer w = {buffer, buffer + kPlainStackCapacity - 1};
    PutAscii(&w, kVrmlCategoryNames[entry->category]);
    PutAscii(&w, ": ");
    PutAscii(&w, entry->text);
    *w.at = 0;
    return Deliver(formatting, buffer, trace);
}

}  // namespace

uint64_t FormatDiagnostic(void* context, uint32_t code, uint64_t argument, const Utf16* trace) {
    FormattingSink* formatting = static_cast<FormattingSink*>(context);

    // Handled before the count, so it uses up none of the text limit. A null argument turns line
    // numbers off.
    if (code == kCodeTextBase) {
        formatting->textBase = ArgumentAs<uint8_t>(argument);
        return 1;
    }
    if (code == kCodeProgress || code == kCodeReadyText || code == 0x40000002 || code == 0x80000004) {
        return formatting->consumer(formatting->consumerContext, code, argument, trace);
    }
    const VrmlMessage* entry = FindVrmlMessage(code);
    // Errors pass the limit: the one that ends a load must never be hidden
    // behind a flood of warnings. VRML codes carry their class in the table.
    const bool error = entry ? entry->category >= kFirstVrmlErrorCategory && entry->category < kComposedCategory
                             : IsErrorCode(code);
    // Errors raise the count past the limit too, so this has to compare with >= and not with
    // equality. Reports held back here are not counted.
    if (formatting->textCount >= formatting->textLimit && !error) {
        return formatting->consumer(formatting->consumerContext, kCodeReadyText, 0, nullptr);
    }
    ++formatting->textCount;

    if (entry && IsFixedVrmlText(entry)) return DeliverFixedVrml(formatting, entry, trace);
    if (entry) return DeliverComposed(formatting, entry, code, argument, trace);
    if (const char* plain = CatalogueText(code)) return DeliverPlain(formatting, plain, trace);
    // A null argument falls through to the composer, which has no case for these codes and writes
    // its placeholder.
    if ((code == kCodeNoticeText || code == kCodeWarningText || code == kCodeErrorText) && argument) {
        return DeliverPlain(formatting, ArgumentAs<char>(argument), trace);
    }
    return DeliverComposed(formatting, nullptr, code, argument, trace);
}
