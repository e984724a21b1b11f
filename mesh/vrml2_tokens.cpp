#include "mesh/vrml2_tokens.h"

#include "foundation/bytes.h"

#include <emmintrin.h>

namespace {

// Bytes that end a word besides 0 to 32.
bool IsDelimiter(uint8_t byte) {
    switch (byte) {
    case '"': case '#': case '\'': case ',': case '[': case '\\': case ']': case '{': case '}':
        return true;
    default:
        return byte <= 32;
    }
}

// Bit i set when byte i of the 16 at p ends a word.
uint32_t DelimiterMask16(const uint8_t* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i space = _mm_set1_epi8(32);
    __m128i hit = _mm_cmpeq_epi8(_mm_max_epu8(bytes, space), space);
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('#')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\'')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')));
    // '[' 0x5B, '\\' 0x5C, ']' 0x5D: one range test; '{' 0x7B and '}' 0x7D.
    const __m128i fromBracket = _mm_sub_epi8(bytes, _mm_set1_epi8('['));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(fromBracket, _mm_set1_epi8(2)), fromBracket));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('{')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('}')));
    return uint32_t(_mm_movemask_epi8(hit));
}

bool Matches(const uint8_t* word, const char* keyword, uint64_t length) {
    return CompareBytes(word, keyword, length) == 0;
}

uint64_t RaiseAt(Vrml2Tokenizer* tokenizer, uint32_t code, const uint8_t* position) {
    tokenizer->failed = 1;
    if (tokenizer->sink) Report(tokenizer->sink, code, reinterpret_cast<uintptr_t>(position));
    return 0;
}

}  // namespace

uint64_t ScanVrml2Word(const uint8_t* at, const uint8_t* end) {
    const uint8_t* p = at;
    while (end - p >= 16) {
        const uint32_t mask = DelimiterMask16(p);
        if (mask) return uint64_t(p - at) + uint64_t(__builtin_ctz(mask));
        p += 16;
    }
    while (p < end && !IsDelimiter(*p)) ++p;
    return uint64_t(p - at);
}

uint64_t ScanVrml2Space(const uint8_t* at, const uint8_t* end) {
    const uint8_t* p = at;
    while (p < end) {
        const uint8_t byte = *p;
        if (byte <= 32 || byte == ',') {
            ++p;
        } else if (byte == '#') {
            while (p < end && !(*p >= 10 && *p <= 13)) ++p;
        } else {
            break;
        }
    }
    return uint64_t(p - at);
}

uint8_t Vrml2KeywordKind(const uint8_t* word, uint64_t length) {
    switch (length) {
    case 2:
        if (Matches(word, "TO", 2)) return kToken2To;
        if (Matches(word, "IS", 2)) return kToken2Is;
        break;
    case 3:
        if (Matches(word, "DEF", 3)) return kToken2Def;
        if (Matches(word, "USE", 3)) return kToken2Use;
        break;
    case 4:
        if (Matches(word, "NULL", 4)) return kToken2Null;
        if (Matches(word, "TRUE", 4)) return kToken2True;
        break;
    case 5:
        if (Matches(word, "PROTO", 5)) return kToken2Proto;
        if (Matches(word, "ROUTE", 5)) return kToken2Route;
        if (Matches(word, "FALSE", 5)) return kToken2False;
        if (Matches(word, "field", 5)) return kToken2Field;
        break;
    case 7:
        if (Matches(word, "eventIn", 7)) return kToken2EventIn;
        break;
    case 8:
        if (Matches(word, "eventOut", 8)) return kToken2EventOut;
        break;
    case 11:
        if (Matches(word, "EXTERNPROTO", 11)) return kToken2ExternProto;
        break;
    case 12:
        if (Matches(word, "exposedField", 12)) return kToken2ExposedField;
        break;
    }
    return kToken2Word;
}

void InitVrml2Tokenizer(Vrml2Tokenizer* tokenizer, const uint8_t* fileBegin, const uint8_t* at,
                        const uint8_t* end, const DiagnosticSink* sink) {
    tokenizer->fileBegin = fileBegin;
    tokenizer->at = at;
    tokenizer->end = end;
    tokenizer->sink = sink;
    tokenizer->failed = 0;
    tokenizer->cancelled = 0;
    tokenizer->window[0] = {kToken2End, 0, 0};
}

bool FillVrml2Window(Vrml2Tokenizer* tokenizer) {
    Vrml2Token* window = tokenizer->window;
    window[0] = {kToken2End, 0, 0};
    if (tokenizer->failed || tokenizer->cancelled) return false;
    const uint64_t size = uint64_t(tokenizer->end - tokenizer->fileBegin);
    const uint64_t done = uint64_t(tokenizer->at - tokenizer->fileBegin);
    if (size && !ReportProgress(tokenizer->sink, uint32_t(done * 1000 / size))) {
        tokenizer->cancelled = 1;
        tokenizer->at = tokenizer->end;
        return false;
    }
    const uint8_t* p = tokenizer->at;
    const uint8_t* end = tokenizer->end;
    uint32_t count = 0;
    while (count < kVrml2WindowTokens && p < end) {
        const uint8_t* start = p;
        uint8_t kind;
        uint64_t length = ScanVrml2Word(p, end);
        if (length) {
            const uint8_t first = *p;
            const bool numeric = (first >= '0' && first <= '9') || first == '-' || first == '.';
            kind = numeric ? uint8_t(kToken2Word) : Vrml2KeywordKind(p, length);
        } else {
            switch (*p) {
            case '[': kind = kToken2OpenBracket; length = 1; break;
            case ']': kind = kToken2CloseBracket; length = 1; break;
            case '{': kind = kToken2OpenBrace; length = 1; break;
            case '}': kind = kToken2CloseBrace; length = 1; break;
            default: {
                // Any other opening byte starts a string that runs to a double
                // quote not escaped by a backslash.
                const uint8_t* q = p + 1;
                while (q < end && !(*q == '"' && q[-1] != '\\')) ++q;
                if (q >= end) {
                    window[count] = {kToken2End, 0, 0};
                    tokenizer->at = end;
                    RaiseAt(tokenizer, kCodeVrml2BadString, start);
                    return false;
                }
                kind = kToken2String;
                length = uint64_t(q + 1 - p);
                break;
            }
            }
        }
        if (length > kVrml2RunLimit) {
            window[count] = {kToken2End, 0, 0};
            tokenizer->at = end;
            RaiseAt(tokenizer, kCodeVrml2TokenTooLong, start);
            return false;
        }
        p += length;
        const uint64_t gap = ScanVrml2Space(p, end);
        if (gap > kVrml2RunLimit) {
            window[count] = {kToken2End, 0, 0};
            tokenizer->at = end;
            RaiseAt(tokenizer, kCodeVrml2SpaceTooLong, p);
            return false;
        }
        p += gap;
        window[count++] = {kind, uint16_t(length), uint16_t(gap)};
    }
    window[count] = {kToken2End, 0, 0};
    tokenizer->at = p;
    return true;
}
