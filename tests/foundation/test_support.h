// Helpers shared by the foundation tests: a recording sink and temporary files.
#pragma once

#include "foundation/diagnostics.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

struct RecordedReport {
    uint32_t code;
    uint64_t argument;
    bool hadTrace;
    std::u16string trace;
};

// The sink keeps a pointer to this object as its context, so a copied or moved recorder would
// still report into the old one. Keep it in place while the sink is in use.
struct RecordingSink {
    DiagnosticSink sink;
    std::vector<RecordedReport> reports;
    uint64_t answer = 1;

    RecordingSink() {
        sink.context = this;
        sink.report = [](void* context, uint32_t code, uint64_t argument, const Utf16* trace) -> uint64_t {
            RecordingSink* self = static_cast<RecordingSink*>(context);
            // The trace is copied, so it can be read after the call; hadTrace tells a null trace
            // from an empty one.
            self->reports.push_back({code, argument, trace != nullptr, trace ? std::u16string(trace) : u""});
            return self->answer;
        };
    }
};

// A file in a fresh temporary folder, removed with the object.
struct TemporaryFile {
    std::filesystem::path folder;
    std::filesystem::path path;

    TemporaryFile(const std::string& bytes, const std::u16string& name = u"file.bin") {
        // The process id separates parallel runs and the counter separates objects within one run.
        static int counter = 0;
        folder = std::filesystem::temp_directory_path() /
                 ("varnok-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder);
        path = folder / std::filesystem::path(name);
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    ~TemporaryFile() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::u16string Utf16Path() const { return path.u16string(); }
};

// The pointer is valid only while the string lives unchanged.
inline const Utf16* AsUtf16(const std::u16string& text) { return text.c_str(); }
