// The formatting sink over any code and argument. Input: one byte of flags,
// four bytes of code, eight of number, then the payload. Flag bit 0 picks the
// code from the catalogued ones (the four bytes index them) instead of taking
// it as it stands; bit 1 passes a null pointer where a code takes one; bit 2
// makes the consumer answer stop. Where a code's argument points to a record
// or a text, a valid one is built from the payload.
#include "foundation/catalogue.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/catalogue_tables.inc"

namespace {

enum ArgumentKind { kNumber, kByteText, kTextRecord, kPadding, kReadyText, kPosition, kRegistryKey, kRegistryValue };

ArgumentKind KindOf(uint32_t code) {
    switch (code) {
    case kCodeNoticeText: case kCodeWarningText: case kCodeErrorText: case 0x10000880: case 0x10000800:
        return kByteText;
    case 0x10000881: case 0x10000882: case 0x10000883: case 0x10000400: case 0x10000401: case 0x10000402:
    case 0x10000403: case 0x10000801: case 0x10000802:
        return kTextRecord;
    case 0x40000602: case 0x40000605: return kPadding;
    case kCodeReadyText: return kReadyText;
    case kCodeRegistryKeyError: return kRegistryKey;
    case kCodeRegistryValueError: return kRegistryValue;
    }
    return FindVrmlMessage(code) ? kPosition : kNumber;
}

// Codes outside the plain table that mean something: generic, composed, VRML.
const uint32_t kOtherCodes[] = {
    kCodeProgress, kCodeNoticeText, kCodeReadyText, kCodeWarningText, 0x40000002, 0x80000004, kCodeErrorText,
    kCodeSystemError, kCodeRegistryKeyError, kCodeRegistryValueError, 0x10000D00, 0x10000400, 0x10000401,
    0x10000402, 0x10000403, 0x10000800, 0x10000801, 0x10000802, 0x40000602, 0x40000605,
};

uint32_t CataloguedCode(uint32_t index) {
    constexpr uint32_t plain = sizeof(kPlainCatalogue) / sizeof(kPlainCatalogue[0]);
    constexpr uint32_t other = sizeof(kOtherCodes) / sizeof(kOtherCodes[0]);
    index %= plain + other + 4 + 39 + 64;
    if (index < plain) return kPlainCatalogue[index].code;
    index -= plain;
    if (index < other) return kOtherCodes[index];
    index -= other;
    if (index < 4) return 0x10000880 + index;
    index -= 4;
    if (index < 39) return 0x40000880 + index;
    return 0x80000880 + (index - 39);
}

struct Consumer {
    uint64_t answer;
    volatile uint32_t sum;
};

uint64_t ReadEveryUnit(void* context, uint32_t code, uint64_t argument, const Utf16* trace) {
    Consumer* consumer = static_cast<Consumer*>(context);
    if (code == kCodeReadyText && argument) {
        for (const Utf16* at = reinterpret_cast<const Utf16*>(uintptr_t(argument)); *at; ++at) consumer->sum += *at;
    }
    if (trace) {
        for (const Utf16* at = trace; *at; ++at) consumer->sum += *at;
    }
    return consumer->answer;
}

// A zero-terminated UTF-16 copy of the payload, two bytes a unit.
Utf16* WideCopy(const uint8_t* bytes, size_t size) {
    const size_t units = size / 2;
    Utf16* text = static_cast<Utf16*>(malloc((units + 1) * sizeof(Utf16)));
    for (size_t i = 0; i < units; ++i) text[i] = Utf16(bytes[2 * i] | bytes[2 * i + 1] << 8);
    text[units] = 0;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 13 || size > 0x10000) return 0;
    const uint8_t flags = data[0];
    uint32_t code;
    uint64_t number;
    memcpy(&code, data + 1, 4);
    memcpy(&number, data + 5, 8);
    if (flags & 1) code = CataloguedCode(code);
    const bool nullPointer = flags & 2;
    const size_t length = size - 13;
    // A private copy of the payload, so that any read past it is caught.
    uint8_t* payload = static_cast<uint8_t*>(malloc(length + 1));
    memcpy(payload, data + 13, length);
    payload[length] = 0;

    Consumer consumer = {(flags & 4) ? 0u : 1u, 0};
    FormattingSink formatting;
    InitFormattingSink(&formatting, &consumer, ReadEveryUnit, nullptr);

    uint64_t argument = number;
    TextArgument text = {payload, uint32_t(length), uint32_t(number)};
    Utf16* wide = nullptr;
    RegistryKeyError key = {number, nullptr, uint32_t(number >> 32)};
    RegistryValueError value = {number, nullptr, uint32_t(number >> 32)};
    uint8_t padding[48] = {};
    switch (KindOf(code)) {
    case kNumber: break;
    case kByteText: argument = nullPointer ? 0 : uintptr_t(payload); break;  // zero-terminated above
    case kTextRecord:
        // Code pages the detection can choose, and whatever the input names.
        if ((number >> 32) & 1) text.codePage = (number >> 33) & 1 ? 65001 : 1251;
        argument = nullPointer ? 0 : uintptr_t(&text);
        break;
    case kPadding:
        memcpy(padding, payload, length < 48 ? length : 48);
        argument = nullPointer ? 0 : uintptr_t(padding);
        break;
    case kReadyText:
        wide = WideCopy(payload, length);
        argument = uintptr_t(wide);
        break;
    case kPosition:
        formatting.textBase = nullPointer ? nullptr : payload;
        argument = uintptr_t(payload + number % (length + 1));
        break;
    case kRegistryKey:
        wide = WideCopy(payload, length);
        key.subkeyPath = wide;
        argument = nullPointer ? 0 : uintptr_t(&key);
        break;
    case kRegistryValue:
        wide = WideCopy(payload, length);
        value.valueName = (number >> 63) ? nullptr : wide;
        argument = nullPointer ? 0 : uintptr_t(&value);
        break;
    }
    // Through Report, so that error codes carry a trace as they do in use.
    Report(&formatting.sink, code, argument);
    free(wide);
    free(payload);
    return 0;
}
