#include "mesh/stl_reader.h"

#include "foundation/byte_reads.h"
#include "foundation/bytes.h"
#include "foundation/memory.h"
#include "mesh/text_numbers.h"

#include <emmintrin.h>

namespace {

bool IsWhitespace(uint8_t c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }
bool IsLineBreak(uint8_t c) { return c >= 10 && c <= 13; }

const uint8_t* SkipByteOrderMark(const uint8_t* p, const uint8_t* end) {
    if (end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return p + 3;
    return p;
}

// Sixteen bytes at a time where the data has room: the indentation and line
// ends between keywords are shorter than that in every usual layout.
const uint8_t* SkipWhitespace(const uint8_t* p, const uint8_t* end) {
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i fromTab = _mm_sub_epi8(bytes, _mm_set1_epi8(9));  // 9 to 13 become 0 to 4
        const __m128i white = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                           _mm_cmpeq_epi8(_mm_min_epu8(fromTab, _mm_set1_epi8(4)), fromTab));
        const uint32_t other = ~uint32_t(_mm_movemask_epi8(white)) & 0xFFFFu;
        if (other) return p + __builtin_ctz(other);
        p += 16;
    }
    while (p < end && IsWhitespace(*p)) ++p;
    return p;
}

const uint8_t* SkipBlanks(const uint8_t* p, const uint8_t* end) {
    while (p < end && IsBlank(*p)) ++p;
    return p;
}

// The first and the last eight bytes of the keyword, overlapping when it is
// shorter than sixteen; the keyword is a literal, so these fold to constants.
template <size_t N>
inline uint64_t KeywordWord(const char (&keyword)[N], size_t at) {
    uint64_t word = 0;
    for (size_t i = 0; i < 8; ++i) word |= uint64_t(uint8_t(keyword[at + i])) << (8 * i);
    return word;
}

inline uint64_t WordAt(const uint8_t* p) {
    uint64_t word;
    __builtin_memcpy(&word, p, 8);
    return word;
}

// The keyword's bytes stand at p and are followed by whitespace or the end.
template <size_t N>
bool MatchKeyword(const uint8_t** p, const uint8_t* end, const char (&keyword)[N]) {
    constexpr size_t length = N - 1;
    static_assert(length <= 16, "two words hold every keyword");
    if constexpr (length >= 8) {
        // Where a byte follows the keyword, two word comparisons decide.
        if (size_t(end - *p) > length) {
            if (WordAt(*p) != KeywordWord(keyword, 0) || WordAt(*p + length - 8) != KeywordWord(keyword, length - 8) ||
                !IsWhitespace((*p)[length]))
                return false;
            *p += length;
            return true;
        }
    }
    if (size_t(end - *p) < length) return false;
    for (size_t i = 0; i < length; ++i) {
        if ((*p)[i] != uint8_t(keyword[i])) return false;
    }
    if (size_t(end - *p) > length && !IsWhitespace((*p)[length])) return false;
    *p += length;
    return true;
}

// A download cut off inside a keyword leaves the first bytes of the keyword
// at the very end of the data: that counts as the end of the data.
template <size_t N>
bool IsCutKeyword(const uint8_t* p, const uint8_t* end, const char (&keyword)[N]) {
    const size_t left = size_t(end - p);
    return left > 0 && left < N - 1 && CompareBytes(p, keyword, left) == 0;
}

template <size_t N>
bool StartsWith(const uint8_t* p, const uint8_t* end, const char (&text)[N]) {
    const size_t length = N - 1;
    if (size_t(end - p) < length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (p[i] != uint8_t(text[i])) return false;
    }
    return true;
}

}  // namespace

bool IsBinaryStl(const uint8_t* data, uint64_t size) { return IsBinaryStlStart(data, size, size); }

bool IsBinaryStlStart(const uint8_t* data, uint64_t available, uint64_t size) {
    if (size < 84 || available < 84 || available > size || (size & 1) != 0) return false;
    const uint64_t count = ReadU32(data + 80);
    if (!(count == 0 && size == 84) && size < 84 + 50 * count) return false;
    uint64_t tested = (available - 84) / 50;
    if (tested > count) tested = count;
    if (tested > 4) tested = 4;
    for (uint64_t t = 0; t < tested; ++t) {
        const uint8_t* record = data + 84 + 50 * t;
        for (int i = 3; i < 12; ++i) {
            const uint32_t bits = ReadU32(record + 4 * i);
            if ((bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0) return false;
        }
    }
    return true;
}

bool IsAsciiStl(const uint8_t* data, uint64_t size) {
    const uint8_t* end = data + size;
    const uint8_t* p = SkipByteOrderMark(data, end);
    for (int i = 0; i < 4 && p < end && IsWhitespace(*p); ++i) ++p;
    if (end - p < 6 || !StartsWith(p, end, "solid")) return false;
    const uint8_t after = p[5];
    if (after != '\t' && after != '\n' && after != '\r' && after != ' ') return false;
    const uint8_t* limit = data + (size < 256 ? size : 256);
    for (p += 5; p < limit; ++p) {
        if (*p < 9 || (*p >= 14 && *p < 32)) return false;
    }
    return true;
}

namespace {

// Room for one more solid record; null (without a diagnostic) once the file
// has 0x7FFFFFFF solids, or after kCodeOutOfMemory.
StlSolid* AppendSolid(StlBody* body, uint32_t* capacity, HeapHandle heap, const DiagnosticSink* sink) {
    if (body->solidCount >= 0x7FFFFFFFu) return nullptr;
    if (body->solidCount == *capacity) {
        const uint32_t grown = *capacity ? *capacity * 2 : 4;
        void* block = body->solids ? ReallocArray(heap, body->solids, grown, sizeof(StlSolid), sink)
                                   : AllocArray(heap, grown, sizeof(StlSolid), sink);
        if (!block) return nullptr;
        body->solids = static_cast<StlSolid*>(block);
        *capacity = grown;
    }
    StlSolid* solid = &body->solids[body->solidCount++];
    FillBytes(solid, 0, sizeof(StlSolid));
    return solid;
}

// The state of one ASCII read.
struct AsciiReader {
    const uint8_t* data;
    const uint8_t* end;
    const uint8_t* p;
    const DiagnosticSink* sink;
    HeapHandle heap;
};

enum class Step { Ok, Finish, Fail };  // Finish: the data ended, the solid is done

// Blanks, then one number. At the end of the data the warning decides.
Step ReadNumber(AsciiReader* r, float* value) {
    r->p = SkipBlanks(r->p, r->end);
    switch (ReadDecimalNumber<kStlNumberRules>(&r->p, r->end, value)) {
    case NumberResult::Read: return Step::Ok;
    case NumberResult::Invalid: return Step::Fail;
    case NumberResult::EndOfData: break;
    }
    return ReportWarning(r->sink, kCodeStlUnexpectedEnd, 0) ? Step::Finish : Step::Fail;
}

Step ReadNumbers(AsciiReader* r, float* values) {
    for (int i = 0; i < 3; ++i) {
        const Step step = ReadNumber(r, &values[i]);
        if (step != Step::Ok) return step;
    }
    return Step::Ok;
}

// The data ended inside a facet: the warning decides whether the solid ends
// here (the facet dropped) or the load fails.
Step EndedInside(AsciiReader* r) {
    r->p = r->end;
    return ReportWarning(r->sink, kCodeStlUnexpectedEnd, 0) ? Step::Finish : Step::Fail;
}

template <size_t N>
Step Expect(AsciiReader* r, const char (&keyword)[N], uint32_t code) {
    if (MatchKeyword(&r->p, r->end, keyword)) return Step::Ok;
    if (r->p == r->end || IsCutKeyword(r->p, r->end, keyword)) return EndedInside(r);
    ReportFailure(r->sink, code, uint64_t(r->p - r->data));
    return Step::Fail;
}

// One facet after its "facet normal" keyword. The values are gathered in an
// aligned array: the packed record may lie at any address.
Step ReadFacet(AsciiReader* r, StlTriangle* triangle, StlSolid* solid) {
    float values[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Step step = ReadNumbers(r, values);
    if (step != Step::Ok) return step;
    // A NaN counts as a normal: only all-zero vectors ask for computed normals.
    if (!(values[0] == 0.0f && values[1] == 0.0f && values[2] == 0.0f)) solid->hasNormals = 1;
    r->p = SkipWhitespace(r->p, r->end);
    if (IsCutKeyword(r->p, r->end, "outer loop")) return EndedInside(r);
    if (MatchKeyword(&r->p, r->end, "outer loop")) {
        r->p = SkipWhitespace(r->p, r->end);
        for (int v = 0; v < 3; ++v) {
            if (r->p == r->end) return EndedInside(r);
            step = Expect(r, "vertex", kCodeStlExpectedVertex);
            if (step != Step::Ok) return step;
            step = ReadNumbers(r, values + 3 + 3 * v);
            if (step != Step::Ok) return step;
            r->p = SkipWhitespace(r->p, r->end);
        }
        step = Expect(r, "endloop", kCodeStlExpectedEndloop);
        if (step != Step::Ok) return step;
    }
    r->p = SkipWhitespace(r->p, r->end);
    step = Expect(r, "endfacet", kCodeStlExpectedEndfacet);
    if (step == Step::Ok) {
        CopyBytes(triangle, values, sizeof(values));
        triangle->attribute = 0;
    }
    return step;
}

// Both ASCII reads: with no facet sink each solid keeps its facets in an
// array, with one they are handed on as they are read.
bool ReadAscii(StlBody* body, const uint8_t* data, uint64_t size, HeapHandle heap, const StlFacetSink* facets,
               const DiagnosticSink* sink) {
    body->fileBase = nullptr;
    body->solids = nullptr;
    body->solidCount = 0;
    AsciiReader r = {data, data + size, data, sink, heap};
    r.p = SkipWhitespace(SkipByteOrderMark(r.p, r.end), r.end);
    if (r.p == r.end) return true;

    uint32_t solidCapacity = 0;
    const uint64_t progressStep = size / 1000 + 1;
    while (true) {
        if (!MatchKeyword(&r.p, r.end, "solid")) {
            ReportFailure(sink, kCodeStlExpectedSolid, uint64_t(r.p - data));
            FreeStlSolids(body, heap);
            return false;
        }
        r.p = SkipBlanks(r.p, r.end);
        StlSolid* solid = AppendSolid(body, &solidCapacity, heap, sink);
        if (!solid) {
            FreeStlSolids(body, heap);
            return false;
        }
        // Usual layouts take more than 86 bytes per facet; tighter files grow the array.
        uint64_t capacity = facets ? 0 : uint64_t(r.end - r.p) / 86;
        if (capacity == 0 && !facets) capacity = 1;
        if (!facets) {
            solid->triangles = AllocArrayOf<StlTriangle>(heap, capacity, sink);
            if (!solid->triangles) {
                FreeStlSolids(body, heap);
                return false;
            }
        }
        const uint8_t* name = r.p;
        while (r.p < r.end && !IsLineBreak(*r.p)) ++r.p;
        solid->name = name;
        solid->nameLength = uint32_t(r.p - name < 0xFFFFFFFF ? r.p - name : 0xFFFFFFFF);

        uint64_t progress = 1000 - uint64_t(r.end - r.p) / progressStep;
        const uint8_t* due = r.p;
        uint64_t count = 0;
        bool failed = false;

        while (true) {
            r.p = SkipWhitespace(r.p, r.end);
            if (r.p == r.end || IsCutKeyword(r.p, r.end, "facet normal") || IsCutKeyword(r.p, r.end, "endsolid") ||
                IsCutKeyword(r.p, r.end, "end solid") || IsCutKeyword(r.p, r.end, "solid")) {
                r.p = r.end;
                if (!ReportWarning(sink, kCodeStlUnexpectedEnd, 0)) failed = true;
                break;
            }
            if (MatchKeyword(&r.p, r.end, "facet normal")) {
                // The facet goes straight to its slot; only a full array
                // takes it aside until the array has grown.
                StlTriangle aside;
                StlTriangle* slot = count < capacity ? &solid->triangles[count] : &aside;
                const Step step = ReadFacet(&r, slot, solid);
                if (step == Step::Fail) failed = true;
                if (step != Step::Ok) break;
                if (facets) {
                    if (!facets->take(facets->context, &aside)) {
                        failed = true;
                        break;
                    }
                } else if (count == capacity) {
                    void* grown = ReallocArray(heap, solid->triangles, capacity * 2, sizeof(StlTriangle), sink);
                    if (!grown) {
                        failed = true;
                        break;
                    }
                    solid->triangles = static_cast<StlTriangle*>(grown);
                    capacity *= 2;
                    solid->triangles[count] = aside;
                }
                ++count;
                if (count >= 0xFFFFFFFFu) {
                    failed = true;
                    break;
                }
                if (r.p >= due) {
                    if (!ReportProgress(sink, uint32_t(progress))) {
                        failed = true;
                        break;
                    }
                    ++progress;
                    due += progressStep;
                }
                continue;
            }
            if (MatchKeyword(&r.p, r.end, "endsolid")) {
                const uint32_t length = solid->nameLength;
                if (length != 0) {
                    const bool confirmed = uint64_t(r.end - r.p) >= uint64_t(length) + 1 && r.p[0] == ' ' &&
                                           CompareBytes(r.p + 1, solid->name, length) == 0;
                    if (!confirmed && !ReportWarning(sink, kCodeStlEndsolidName, uint64_t(r.p - data))) {
                        failed = true;
                        break;
                    }
                }
                while (r.p < r.end && !IsLineBreak(*r.p)) ++r.p;
                if (r.p < r.end) ++r.p;
                break;
            }
            const uint8_t* at = r.p;
            if (MatchKeyword(&r.p, r.end, "end solid") || StartsWith(r.p, r.end, "solid")) {
                if (!ReportWarning(sink, kCodeStlEndSpaceSolid, uint64_t(at - data))) failed = true;
                break;
            }
            ReportFailure(sink, kCodeStlExpectedFacetOrEnd, uint64_t(r.p - data));
            failed = true;
            break;
        }
        solid->triangleCount = uint32_t(count);
        if (failed) {
            FreeStlSolids(body, heap);
            return false;
        }
        if (!facets && count < capacity) {
            // A failed shrink keeps the larger array.
            void* shrunk = ReallocArray(heap, solid->triangles, count ? count : 1, sizeof(StlTriangle), nullptr);
            if (shrunk) solid->triangles = static_cast<StlTriangle*>(shrunk);
        }
        r.p = SkipWhitespace(r.p, r.end);
        if (r.p == r.end || IsCutKeyword(r.p, r.end, "solid")) return true;
    }
}

}  // namespace

bool ReadAsciiStl(StlBody* body, const uint8_t* data, uint64_t size, HeapHandle heap, const DiagnosticSink* sink) {
    return ReadAscii(body, data, size, heap, nullptr, sink);
}

bool ReadAsciiStlFacets(StlBody* body, const uint8_t* data, uint64_t size, HeapHandle heap,
                        const StlFacetSink& facets, const DiagnosticSink* sink) {
    return ReadAscii(body, data, size, heap, &facets, sink);
}

namespace {

// The record as raw words, for bit tests without conversions.
#pragma pack(push, 1)
struct RawTriangle {
    uint32_t normal[3];
    uint32_t vertices[9];
    uint16_t attribute;
};
#pragma pack(pop)
static_assert(sizeof(RawTriangle) == 50, "the binary STL record");

}  // namespace

bool ReadBinaryStl(StlBody* body, const uint8_t* data, uint64_t size, HeapHandle heap, const DiagnosticSink* sink) {
    body->fileBase = data;
    body->solids = nullptr;
    body->solidCount = 0;
    if (size < 84) {
        ReportFailure(sink, kCodeStlTrianglesCut, 0);
        return false;
    }
    uint32_t solidCapacity = 0;
    uint64_t offset = 80;
    uint64_t remaining = size - 80;
    do {
        const uint64_t count = ReadU32(data + offset);
        remaining -= 4;
        offset += 4;
        if (remaining < 50 * count) {
            ReportFailure(sink, kCodeStlTrianglesCut, 0);
            FreeStlSolids(body, heap);
            return false;
        }
        StlSolid* solid = AppendSolid(body, &solidCapacity, heap, sink);
        if (!solid) {
            FreeStlSolids(body, heap);
            return false;
        }
        // The records lie in the file view; the type is packed, so any alignment is fine.
        solid->triangles = reinterpret_cast<StlTriangle*>(const_cast<uint8_t*>(data + offset));
        solid->triangleCount = uint32_t(count);

        const RawTriangle* records = reinterpret_cast<const RawTriangle*>(data + offset);
        const uint64_t step = count / 1000 + 1;
        uint32_t normalBits = 0, attributeOr = 0, attributeAnd = 0x7FFF;
        uint32_t progress = 0;
        for (uint64_t first = 0; first < count; first += step) {
            ReportProgress(sink, progress++);  // binary reading cannot be cancelled
            const uint64_t last = first + step < count ? first + step : count;
            for (uint64_t t = first; t < last; ++t) {
                const RawTriangle& record = records[t];
                // The sign bit alone is -0.0, which is zero.
                normalBits |= (record.normal[0] | record.normal[1] | record.normal[2]) & 0x7FFFFFFFu;
                attributeOr |= record.attribute;
                attributeAnd &= record.attribute;
            }
        }
        solid->hasNormals = count != 0 && normalBits != 0;
        solid->hasColours = count != 0 && (attributeOr & 0x7FFF) != 0 && (attributeAnd & 0x7FFF) != 0x7FFF;

        remaining -= 50 * count;
        offset += 50 * count;
    } while (remaining >= 4);
    return true;
}
