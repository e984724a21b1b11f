// Parsing VRML 2.0 text in the tests: a parse heap per file, a recording sink.
#pragma once

#include "foundation/memory.h"
#include "mesh/vrml2_parse.h"
#include "tests/foundation/test_support.h"

#include <string>
#include <vector>

// Runs VRML text through the bare parser or the full mesh loader in a constructor, then keeps the
// input, heap, reports and return value together for a test to inspect. Both calls get raw
// pointers into the object's own text, so that string must stay unchanged while report positions
// are in use. The heap lives until the destructor, so results must not be used after their object
// is gone.
struct ParsedVrml2 {
    std::string text;
    HeapHandle heap = nullptr;
    RecordingSink sink;
    Vrml2ParseResult result{};
    bool ok = false;

    explicit ParsedVrml2(const std::string& body, bool withHeader = true, uint64_t answer = 1)
        : text(withHeader ? "#VRML V2.0 utf8\n" + body : body) {
        // Set before parsing starts, so that it applies from the first report on.
        sink.answer = answer;
        heap = CreateDocumentHeap(nullptr);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
        ok = ParseVrml2(&result, data, data + text.size(), heap, &sink.sink);
    }
    ~ParsedVrml2() { DestroyDocumentHeap(heap); }
    // A copy would hold the same heap handle and destroy it a second time.
    ParsedVrml2(const ParsedVrml2&) = delete;

    // Codes other than progress, in order.
    std::vector<uint32_t> Codes() const {
        std::vector<uint32_t> codes;
        for (const RecordedReport& r : sink.reports)
            if (r.code != kCodeProgress) codes.push_back(r.code);
        return codes;
    }
    // 1-based line of the last report's position.
    uint64_t LastLine() const {
        const uint8_t* position = reinterpret_cast<const uint8_t*>(uintptr_t(sink.reports.back().argument));
        uint64_t line = 1;
        for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data()); p < position; ++p) line += *p == '\n';
        return line;
    }
};

// Copies by length, so the bytes need no terminating zero.
inline std::string TextOf(const Vrml2Text& text) {
    return std::string(reinterpret_cast<const char*>(text.bytes), text.length);
}

#include "mesh/mesh_load.h"
#include "mesh/vrml2_evaluate.h"

// A VRML 2.0 file loaded through the front door into a document of its own.
struct LoadedVrml2 {
    std::string text;
    HeapHandle heap = nullptr;
    RecordingSink sink;
    MeshDocument document{};
    bool ok = false;

    // memory: MeshLoadMemory flags (never kMeshLoadReleasesFilePages: the text is no file view).
    explicit LoadedVrml2(const std::string& body, uint64_t answer = 1, const std::string& header = "#VRML V2.0 utf8\n",
                         uint32_t memory = kMeshLoadKeepsAll)
        : text(header + body) {
        sink.answer = answer;
        heap = CreateDocumentHeap(nullptr);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
        ok = LoadMeshWithMemory(&document, 0, data, data + text.size(), memory, heap, &sink.sink);
    }
    ~LoadedVrml2() { DestroyDocumentHeap(heap); }
    LoadedVrml2(const LoadedVrml2&) = delete;

    std::vector<uint32_t> Codes() const {
        std::vector<uint32_t> codes;
        for (const RecordedReport& r : sink.reports)
            if (r.code != kCodeProgress && r.code != kCodeProducerName) codes.push_back(r.code);
        return codes;
    }
    const SceneBody& Scene() const { return document.scene; }
    const SceneNode* Node(uint32_t i) const { return document.scene.nodes[i]; }
    uint64_t Triangles(uint32_t mesh) const {
        const SceneMesh& m = document.scene.meshes[mesh];
        // An empty index range means the vertices themselves form the triangles: 6 indices over 4
        // vertices give 2, and 6 vertices without indices also give 2.
        if (m.indicesBegin != m.indicesEnd) return uint64_t(m.indicesEnd - m.indicesBegin) / 3;
        return uint64_t(m.verticesEnd - m.verticesBegin) / 3;
    }
};
