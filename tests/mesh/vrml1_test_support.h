// Shared by the VRML 1.0 tests: a parse heap per case and reading helpers.
#pragma once

#include "mesh/vrml1_tokens.h"
#include "tests/foundation/test_support.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

struct ScratchHeap {
    HeapHandle heap = CreateDocumentHeap(nullptr);
    ~ScratchHeap() { DestroyDocumentHeap(heap); }
};

// Text copied into its own allocation so the sanitizer sees any read past it.
struct OwnedText {
    std::vector<uint8_t> bytes;
    explicit OwnedText(const std::string& text) : bytes(text.begin(), text.end()) {}
    const uint8_t* begin() const { return bytes.data(); }
    const uint8_t* end() const { return bytes.data() + bytes.size(); }
};

inline std::string AsString(Vrml1Text text) {
    return text.length ? std::string(reinterpret_cast<const char*>(text.bytes), size_t(text.length)) : "";
}

inline std::vector<uint32_t> Codes(const RecordingSink& sink) {
    std::vector<uint32_t> codes;
    for (const RecordedReport& report : sink.reports) codes.push_back(report.code);
    return codes;
}
