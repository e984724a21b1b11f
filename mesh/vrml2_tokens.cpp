#include "mesh/vrml2_tokens.h"

#include "foundation/bytes.h"

#include <emmintrin.h>

namespace {

struct ByteMasks {
    uint32_t delimiters;  // bit i: byte i of the 16 ends a word
    uint32_t spaces;      // bit i: byte i is white space (a blank, a control byte, a comma)
};

// Both from one load; white space is among the delimiters.
ByteMasks ClassifyBytes16(const uint8_t* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i space = _mm_set1_epi8(32);
    const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(bytes, space), space),
                                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')));
    __m128i hit = _mm_or_si128(blank, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('#')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\'')));
    // '[' 0x5B, '\\' 0x5C, ']' 0x5D: one range test; '{' 0x7B and '}' 0x7D.
    const __m128i fromBracket = _mm_sub_epi8(bytes, _mm_set1_epi8('['));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(fromBracket, _mm_set1_epi8(2)), fromBracket));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('{')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('}')));
    return {uint32_t(_mm_movemask_epi8(hit)), uint32_t(_mm_movemask_epi8(blank))};
}

bool Matches(const uint8_t* word, const char* keyword, uint64_t length) {
    return CompareBytes(word, keyword, length) == 0;
}

uint64_t RaiseAt(Vrml2Tokenizer* tokenizer, uint32_t code, const uint8_t* position) {
    tokenizer->failed = 1;
    ReportFailure(tokenizer->sink, code, reinterpret_cast<uintptr_t>(position));
    return 0;
}

uint8_t WordKind(const uint8_t* word, uint64_t length) {
    const uint8_t first = *word;
    const bool numeric = (first >= '0' && first <= '9') || first == '-' || first == '.';
    return numeric ? uint8_t(kToken2Word) : Vrml2KeywordKind(word, length);
}

// The kind of a one-byte token, kToken2End for any other byte.
uint8_t BracketKind(uint8_t byte) {
    switch (byte) {
    case '[': return kToken2OpenBracket;
    case ']': return kToken2CloseBracket;
    case '{': return kToken2OpenBrace;
    case '}': return kToken2CloseBrace;
    default: return kToken2End;
    }
}

// Scenes are mostly short words and brackets with a little white space
// between them: these are cut 64 bytes at a time, from bit masks of the
// delimiters and of the white space of the block. Whatever the masks cannot
// settle (a string, a comment, a token or a run of white space that does not
// end inside a block starting at the token) is left at *at for the
// token-by-token path. Tokens cut here are short of every length limit.
uint32_t CutBlockTokens(Vrml2Token* window, uint32_t count, const uint8_t** at, const uint8_t* end) {
    const uint8_t* p = *at;
    while (count < kVrml2WindowTokens && end - p >= 64) {
        uint64_t delimiters = 0, spaces = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            const ByteMasks masks = ClassifyBytes16(p + 16 * i);
            delimiters |= uint64_t(masks.delimiters) << (16 * i);
            spaces |= uint64_t(masks.spaces) << (16 * i);
        }
        uint32_t o = 0;  // the token at p + o; never white space
        for (;;) {
            const uint64_t after = delimiters >> o;
            uint64_t length;
            uint8_t kind;
            if (after & 1) {
                kind = BracketKind(p[o]);
                if (kind == kToken2End) {  // a string
                    *at = p + o;
                    return count;
                }
                length = 1;
            } else {
                if (!after) break;
                length = uint64_t(__builtin_ctzll(after));
                kind = WordKind(p + o, length);
            }
            const uint32_t wordEnd = o + uint32_t(length);
            if (wordEnd >= 64) break;
            const uint64_t nonSpace = ~spaces >> wordEnd;
            if (!nonSpace) break;
            const uint32_t next = wordEnd + uint32_t(__builtin_ctzll(nonSpace));
            if (p[next] == '#') {  // a comment in the white space
                *at = p + o;
                return count;
            }
            window[count++] = {kind, uint16_t(length), uint16_t(next - wordEnd)};
            o = next;
            if (count == kVrml2WindowTokens) {
                *at = p + o;
                return count;
            }
        }
        if (o == 0) break;  // the first token of the block is too long for it
        p += o;             // a new block from the token that did not fit
    }
    *at = p;
    return count;
}

}  // namespace

uint64_t ScanVrml2Word(const uint8_t* at, const uint8_t* end) {
    const uint8_t* p = at;
    while (end - p >= 16) {
        const uint32_t mask = ClassifyBytes16(p).delimiters;
        if (mask) return uint64_t(p - at) + uint64_t(__builtin_ctz(mask));
        p += 16;
    }
    while (p < end && !IsVrml2Delimiter(*p)) ++p;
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

bool ReportVrml2Progress(Vrml2Tokenizer* tokenizer, const uint8_t* at) {
    const uint64_t size = uint64_t(tokenizer->end - tokenizer->fileBegin);
    const uint64_t done = uint64_t(at - tokenizer->fileBegin);
    if (size && !ReportProgress(tokenizer->sink, uint32_t(done * 1000 / size))) {
        tokenizer->cancelled = 1;
        tokenizer->at = tokenizer->end;
        tokenizer->window[0] = {kToken2End, 0, 0};
        return false;
    }
    return true;
}

bool ResumeVrml2Window(Vrml2Tokenizer* tokenizer, const uint8_t* at) {
    tokenizer->at = at;
    return FillVrml2Window(tokenizer);
}

bool FillVrml2Window(Vrml2Tokenizer* tokenizer) {
    Vrml2Token* window = tokenizer->window;
    window[0] = {kToken2End, 0, 0};
    if (tokenizer->failed || tokenizer->cancelled) return false;
    if (!ReportVrml2Progress(tokenizer, tokenizer->at)) return false;
    const uint8_t* p = tokenizer->at;
    const uint8_t* end = tokenizer->end;
    uint32_t count = 0;
    while (count < kVrml2WindowTokens && p < end) {
        count = CutBlockTokens(window, count, &p, end);
        if (count == kVrml2WindowTokens || p == end) break;
        const uint8_t* start = p;
        uint8_t kind;
        uint64_t length = ScanVrml2Word(p, end);
        if (length) {
            kind = WordKind(p, length);
        } else {
            kind = BracketKind(*p);
            length = 1;
            if (kind == kToken2End) {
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
