// What the fuzz campaigns found, kept as fixtures: each file of
// tests/fuzz_findings/TARGET is read as that target reads it, with a sink that
// goes on and one that stops at the report the file's last byte numbers (and,
// where the target does so, with no sink). Nothing may crash or read out of
// place; a failed load must say why with an error report.
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "tests/foundation/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::vector<std::string> FindingsOf(const char* target) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VARNOK_FUZZ_FINDINGS "/") + target)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(files.back().empty()) << entry.path();
    }
    return files;
}

// Records every report and answers "stop" at report number stopAt (0: never).
struct AnsweringSink {
    RecordingSink recorded;
    uint32_t seen = 0;
    uint32_t stopAt = 0;
    DiagnosticSink sink = {this, [](void* c, uint32_t code, uint64_t argument, const Utf16* trace) -> uint64_t {
                               AnsweringSink* self = static_cast<AnsweringSink*>(c);
                               self->recorded.sink.report(self->recorded.sink.context, code, argument, trace);
                               ++self->seen;
                               return self->stopAt == 0 || self->seen < self->stopAt ? 1 : 0;
                           }};
    bool SaidWhy() const {
        for (const RecordedReport& report : recorded.reports) {
            if (IsErrorCode(report.code)) return true;
        }
        return false;
    }
};

TEST(FuzzFindings, Vrml1FindingsFailCleanly) {
    const std::vector<std::string> findings = FindingsOf("vrml1");
    for (const std::string& bytes : findings) {
        SCOPED_TRACE(bytes);
        // A private copy that ends where the file ends, so that a read past it is caught.
        const std::string file = "#VRML V1.0 ascii\n" + bytes;
        std::vector<uint8_t> copy(file.begin(), file.end());
        for (int stopping = 0; stopping < 2; ++stopping) {
            AnsweringSink answering;
            answering.stopAt = stopping ? uint8_t(bytes.back()) : 0;
            HeapHandle heap = CreateDocumentHeap(nullptr);
            MeshDocument document{};
            EXPECT_FALSE(
                LoadMesh(&document, kMeshVrml1, copy.data(), copy.data() + copy.size(), heap, &answering.sink));
            EXPECT_TRUE(answering.SaidWhy() || stopping) << "a failed load says why";
            DestroyDocumentHeap(heap);
        }
    }
    EXPECT_GE(findings.size(), 2u);
}

// Both STL readers on every file, whatever its detected kind. A file that
// loads has its producer record filled: an up axis and a finite unit.
TEST(FuzzFindings, StlFindingsLoadOrFailCleanly) {
    const std::vector<std::string> findings = FindingsOf("stl");
    for (const std::string& bytes : findings) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        std::vector<uint8_t> copy(bytes.begin(), bytes.end());
        const uint8_t* begin = copy.data();
        const uint8_t* end = begin + copy.size();
        const MeshKind detected = DetectMeshKind(begin, copy.size());
        for (int sinkKind = 0; sinkKind < 3; ++sinkKind) {
            AnsweringSink answering;
            answering.stopAt = sinkKind == 2 ? uint8_t(bytes.back()) : 0;
            const DiagnosticSink* sink = sinkKind == 0 ? nullptr : &answering.sink;
            for (uint32_t kind : {uint32_t(detected), uint32_t(kMeshAsciiStl), uint32_t(kMeshBinaryStl)}) {
                if (!IsStlKind(kind)) continue;
                SCOPED_TRACE(kind);
                answering.recorded.reports.clear();
                answering.seen = 0;
                HeapHandle heap = CreateDocumentHeap(nullptr);
                MeshDocument document{};
                if (LoadMesh(&document, kind, begin, end, heap, sink)) {
                    EXPECT_NE(+document.stl.producer.upAxis, 0u);
                    EXPECT_TRUE(std::isfinite(document.stl.producer.unit));
                } else {
                    EXPECT_TRUE(sinkKind != 1 || answering.SaidWhy()) << "a failed load says why";
                }
                DestroyDocumentHeap(heap);
            }
        }
    }
    EXPECT_GE(findings.size(), 1u);
}

}  // namespace
