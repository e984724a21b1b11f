// Helpers of the mesh tests: a sink that keeps the texts of the reports it
// sees, a document heap per test, and STL files built in memory.
#pragma once

#include "foundation/diagnostics.h"
#include "foundation/memory.h"
#include "mesh/mesh_document.h"

#include <cstring>
#include <string>
#include <vector>

struct SeenReport {
    uint32_t code;
    uint64_t argument;
    // Copied while the report is being made, so a test need not follow the pointer in argument
    // afterwards.
    std::string text;  // the name or the quoted text, where the code carries one
    uint32_t codePage;
};

// The sink holds this object's own address as its context, so the object has to stay where it was
// constructed; a copy would still report into the original.
struct TextSink {
    DiagnosticSink sink;
    std::vector<SeenReport> reports;
    // What the callback returns to the reporting code; a test can change either value before the
    // call it checks.
    uint64_t answer = 1;
    uint64_t progressAnswer = 1;

    TextSink() {
        sink.context = this;
        // A lambda without captures converts to a plain function pointer, which is why the object
        // travels through context.
        sink.report = [](void* context, uint32_t code, uint64_t argument, const Utf16*) -> uint64_t {
            TextSink* self = static_cast<TextSink*>(context);
            SeenReport seen = {code, argument, "", 0};
            // This code's argument points to zero-terminated text; the two below point to a
            // TextArgument with its own length and code page.
            if (code == 0x10000800) seen.text = reinterpret_cast<const char*>(uintptr_t(argument));
            if (code == 0x10000801 || code == 0x10000802) {
                const TextArgument* text = reinterpret_cast<const TextArgument*>(uintptr_t(argument));
                seen.text.assign(reinterpret_cast<const char*>(text->bytes), text->length);
                seen.codePage = text->codePage;
            }
            self->reports.push_back(seen);
            return code == kCodeProgress ? self->progressAnswer : self->answer;
        };
    }
    // Progress reports are left out by default, so expected lists do not depend on how often
    // progress is announced.
    std::vector<uint32_t> Codes(bool withProgress = false) const {
        std::vector<uint32_t> codes;
        for (const SeenReport& r : reports) {
            if (withProgress || r.code != kCodeProgress) codes.push_back(r.code);
        }
        return codes;
    }
    // Gives the first match or null. The pointer goes stale once another report makes the vector
    // grow.
    const SeenReport* Find(uint32_t code) const {
        for (const SeenReport& r : reports) {
            if (r.code == code) return &r;
        }
        return nullptr;
    }
};

// Declare it before whatever uses the heap, since locals are destroyed in reverse order. A copy
// would destroy the same heap twice.
struct ScopedHeap {
    HeapHandle heap = CreateDocumentHeap(nullptr);
    ~ScopedHeap() { DestroyDocumentHeap(heap); }
};

struct Triangle {
    float normal[3];
    float v[3][3];
    uint16_t attribute;
};

inline void AppendU32(std::string* out, uint32_t value) {
    // Lowest byte first whatever the host order: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out->push_back(char((value >> (8 * i)) & 0xFF));
}

inline void AppendTriangle(std::string* out, const Triangle& t) {
    // Packed by hand because the struct is usually padded to 52 bytes, while a file record takes
    // 12 + 36 + 2 = 50.
    char record[50];
    std::memcpy(record, t.normal, 12);
    std::memcpy(record + 12, t.v, 36);
    std::memcpy(record + 48, &t.attribute, 2);
    out->append(record, 50);
}

// An 80-byte header (cut or padded with the fill byte), then one block per solid.
inline std::string BinaryStl(const std::string& header, const std::vector<std::vector<Triangle>>& solids,
                             char fill = 0) {
    std::string out = header.substr(0, 80);
    out.resize(80, fill);
    for (const auto& solid : solids) {
        // Every solid has its own count, so solids of two and one triangles make 80 + 4 + 100 + 4
        // + 50 = 238 bytes.
        AppendU32(&out, uint32_t(solid.size()));
        for (const Triangle& t : solid) AppendTriangle(&out, t);
    }
    return out;
}

// The pointer is valid only while the string lives unchanged, so pass a named string, not a
// temporary.
inline const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
