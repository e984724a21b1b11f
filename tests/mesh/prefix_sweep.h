// The prefix sweep of the VRML readers: every prefix of a valid file, each in
// an allocation of exactly its length (the sanitizers catch a read past it)
// and with a heap of its own. The whole file must be read; a prefix may fail,
// but then a report of class error says why.
#pragma once

#include "foundation/memory.h"
#include "tests/foundation/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// One reader over [data, end) with the given heap and sink; true when it read the text.
typedef bool (*PrefixReader)(const uint8_t* data, const uint8_t* end, HeapHandle heap, const DiagnosticSink* sink);

struct PrefixSweep {
    const char* what;
    PrefixReader read;
    std::string file;
    size_t shortest;  // shorter prefixes are not offered (the reader is handed files with their header)
    // A prefix ending in this text may fail without a report of its own; null: none may.
    const char* silentCut;
};

inline bool HasErrorReport(const RecordingSink& sink) {
    for (const RecordedReport& report : sink.reports) {
        if (IsErrorCode(report.code)) return true;
    }
    return false;
}

inline bool EndsWith(const std::string& text, const char* tail) {
    if (!tail) return false;
    const std::string t(tail);
    return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

inline void ExpectEveryPrefixReadOrReported(const PrefixSweep& sweep) {
    SCOPED_TRACE(sweep.what);
    int silentFailures = 0;
    for (size_t length = sweep.shortest; length <= sweep.file.size(); ++length) {
        std::vector<uint8_t> copy(sweep.file.begin(), sweep.file.begin() + std::ptrdiff_t(length));
        uint8_t nothing = 0;
        const uint8_t* data = copy.empty() ? &nothing : copy.data();
        HeapHandle heap = CreateDocumentHeap(nullptr);
        ASSERT_NE(heap, nullptr);
        RecordingSink sink;
        const bool read = sweep.read(data, data + length, heap, &sink.sink);
        DestroyDocumentHeap(heap);
        if (length == sweep.file.size()) {
            EXPECT_TRUE(read) << "the whole file";
        } else if (!read && !HasErrorReport(sink) && !EndsWith(sweep.file.substr(0, length), sweep.silentCut) &&
                   ++silentFailures <= 5) {
            ADD_FAILURE() << "the prefix of " << length << " bytes fails without an error report: ..."
                          << sweep.file.substr(length > 20 ? length - 20 : 0, length > 20 ? 20 : length);
        }
    }
    EXPECT_EQ(silentFailures, 0);
}
