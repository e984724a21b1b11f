// Formats every message that quotes file text over arbitrary bytes.
#include "foundation/catalogue.h"

#include <initializer_list>

static uint64_t Ignore(void*, uint32_t, uint64_t, const Utf16*) { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The length is cast to 32 bits below, where 0x100000001 would become 1.
    if (size > 0xFFFFFFFFu) return 0;
    FormattingSink formatting;
    InitFormattingSink(&formatting, nullptr, Ignore, data);
    for (uint32_t page : {0u, 65001u, 1251u, 20127u}) {
        TextArgument text = {data, uint32_t(size), page};
        FormatDiagnostic(&formatting, 0x10000881, reinterpret_cast<uintptr_t>(&text), nullptr);
    }
    // Points at the last byte, leaving one byte of input to read; an empty input has none.
    if (size) FormatDiagnostic(&formatting, 0x80000897, reinterpret_cast<uintptr_t>(data + size - 1), nullptr);
    // The argument is a bare address with no length, so shorter inputs are kept out here.
    if (size >= 48) FormatDiagnostic(&formatting, 0x40000602, reinterpret_cast<uintptr_t>(data), nullptr);
    return 0;
}
