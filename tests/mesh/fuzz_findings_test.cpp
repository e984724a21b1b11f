// What the fuzz campaigns found, kept as should-fail fixtures: each file of
// tests/fuzz_findings/vrml1 is read as its target reads it (the VRML 1.0
// header, then the bytes), once with a sink that goes on and once with one
// that stops at the report the file's last byte numbers. The load must fail
// with an error report, without a crash or a read out of place.
#include "foundation/memory.h"
#include "mesh/mesh_load.h"
#include "tests/foundation/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

TEST(FuzzFindings, Vrml1FindingsFailCleanly) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VARNOK_FUZZ_FINDINGS "/vrml1")) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        // A private copy that ends where the file ends, so that a read past it is caught.
        const std::string file = "#VRML V1.0 ascii\n" + bytes;
        std::vector<uint8_t> copy(file.begin(), file.end());
        for (int stopping = 0; stopping < 2; ++stopping) {
            RecordingSink sink;
            uint32_t seen = 0;
            const uint32_t stopAt = stopping ? uint8_t(bytes.back()) : 0;
            DiagnosticSink answering = {nullptr, nullptr};
            struct Context {
                RecordingSink* sink;
                uint32_t* seen;
                uint32_t stopAt;
            } context = {&sink, &seen, stopAt};
            answering.context = &context;
            answering.report = [](void* c, uint32_t code, uint64_t argument, const Utf16* trace) -> uint64_t {
                Context* self = static_cast<Context*>(c);
                self->sink->sink.report(self->sink->sink.context, code, argument, trace);
                ++*self->seen;
                return self->stopAt == 0 || *self->seen < self->stopAt ? 1 : 0;
            };
            HeapHandle heap = CreateDocumentHeap(nullptr);
            MeshDocument document{};
            EXPECT_FALSE(LoadMesh(&document, kMeshVrml1, copy.data(), copy.data() + copy.size(), heap, &answering));
            bool error = false;
            for (const RecordedReport& report : sink.reports) error |= IsErrorCode(report.code);
            EXPECT_TRUE(error || stopping) << "a failed load says why";
            DestroyDocumentHeap(heap);
        }
        ++files;
    }
    EXPECT_GE(files, 2u);
}

}  // namespace
