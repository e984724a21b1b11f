// VRML 2.0 tokens: the file is cut lazily into windows of five-byte tokens,
// so tokenizing needs one fixed buffer whatever the file size. Tokens carry no
// position; whoever consumes them adds up their lengths and gaps.
#pragma once

#include "foundation/diagnostics.h"

enum Vrml2TokenKind : uint8_t {
    kToken2End = 0,
    kToken2OpenBracket = 1,
    kToken2CloseBracket = 2,
    kToken2OpenBrace = 3,
    kToken2CloseBrace = 4,
    kToken2Word = 5,
    kToken2String = 6,
    kToken2Def = 7,
    kToken2Use = 8,
    kToken2Proto = 9,
    kToken2ExternProto = 10,
    kToken2Null = 11,
    kToken2Route = 12,
    kToken2To = 13,
    kToken2Is = 14,
    kToken2True = 15,
    kToken2False = 16,
    kToken2EventIn = 17,
    kToken2EventOut = 18,
    kToken2ExposedField = 19,
    kToken2Field = 20,
};

#pragma pack(push, 1)
struct Vrml2Token {
    uint8_t kind;
    uint16_t length;  // a string token includes both quotes
    uint16_t gap;     // white space after the token
};
#pragma pack(pop)
static_assert(sizeof(Vrml2Token) == 5, "five-byte tokens");

constexpr uint32_t kVrml2WindowTokens = 255;
constexpr uint32_t kVrml2RunLimit = 65535;

// Diagnostic codes of the VRML 2.0 tokenizer.
enum : uint32_t {
    kCodeVrml2EndOfFile = 0x80000896,
    kCodeVrml2BadString = 0x80000897,
    kCodeVrml2TokenTooLong = 0x80000898,
    kCodeVrml2SpaceTooLong = 0x80000899,
};

struct Vrml2Tokenizer {
    const uint8_t* fileBegin;  // progress is measured from here
    const uint8_t* at;         // first byte not yet cut into tokens
    const uint8_t* end;
    const DiagnosticSink* sink;
    uint8_t failed;     // an error was raised; the stream ends
    uint8_t cancelled;  // the sink asked to stop at a progress report
    Vrml2Token window[kVrml2WindowTokens + 1];
};

// Bytes that end a word: white space (0 to 32, a comma) and the bytes of
// brackets, strings and comments.
inline bool IsVrml2Delimiter(uint8_t byte) {
    switch (byte) {
    case '"': case '#': case '\'': case ',': case '[': case '\\': case ']': case '{': case '}':
        return true;
    default:
        return byte <= 32;
    }
}

// Length of the word that starts at the cursor (0 when none does).
uint64_t ScanVrml2Word(const uint8_t* at, const uint8_t* end);
// Length of the white-space run (blanks, control bytes, commas, comments).
uint64_t ScanVrml2Space(const uint8_t* at, const uint8_t* end);
// The keyword kind of a word, or kToken2Word.
uint8_t Vrml2KeywordKind(const uint8_t* word, uint64_t length);

// at must point to the first token (white space already skipped).
void InitVrml2Tokenizer(Vrml2Tokenizer* tokenizer, const uint8_t* fileBegin, const uint8_t* at,
                        const uint8_t* end, const DiagnosticSink* sink);
// Reports progress, then fills the window with up to 255 tokens closed by a
// kind-0 token. False when the stream has ended through an error or a cancel
// (the window then holds the kind-0 token only).
bool FillVrml2Window(Vrml2Tokenizer* tokenizer);
// Reports progress at a position a reader has reached past the window (the
// numbers of a long list, read straight from the bytes). False after a
// cancel: the stream then ends, the window holds the kind-0 token only.
bool ReportVrml2Progress(Vrml2Tokenizer* tokenizer, const uint8_t* at);
// Starts a fresh window at a token that such a reader has reached (white
// space skipped), as FillVrml2Window does.
bool ResumeVrml2Window(Vrml2Tokenizer* tokenizer, const uint8_t* at);
