// The VRML 2.0 tokenizer: word scanning (vector path and byte tail), keywords,
// strings, white space, windows, limits and progress.
#include "mesh/vrml2_tokens.h"

#include "tests/foundation/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Tokenized {
    std::vector<uint8_t> kinds;
    std::vector<std::string> texts;
    bool ok = true;
};

// Runs the tokenizer window by window and cuts the texts out of the source using nothing but token
// lengths and gaps, so a wrong length or gap shows up in the texts that follow.
Tokenized TokenizeAll(const std::string& text, const DiagnosticSink* sink = nullptr) {
    Tokenized out;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    // A token records only the white space after it, so white space before the first token has to
    // be skipped here and the tokenizer started behind it.
    const uint8_t* position = data + ScanVrml2Space(data, data + text.size());
    Vrml2Tokenizer tokenizer;
    InitVrml2Tokenizer(&tokenizer, data, position, data + text.size(), sink);
    for (;;) {
        if (!FillVrml2Window(&tokenizer)) {
            out.ok = false;
            return out;
        }
        uint32_t i = 0;
        // The end marker closes the tokens of a window, whether or not the window is full.
        for (; tokenizer.window[i].kind != kToken2End; ++i) {
            const Vrml2Token& token = tokenizer.window[i];
            out.kinds.push_back(token.kind);
            const uint16_t length = token.length;
            out.texts.emplace_back(reinterpret_cast<const char*>(position), length);
            // The gap is the white space and comments up to the next token: in "3 # c\n4" the 3
            // has length 1 and gap 5, which leads to the 4.
            position += token.length + token.gap;
        }
        EXPECT_LE(i, kVrml2WindowTokens);
        // Tested after the window is read, because the window that reaches the end of the data
        // still holds tokens. Empty text also gets one fill, which must succeed.
        if (tokenizer.at >= tokenizer.end) break;
    }
    // Lengths and gaps together must cover the whole text, trailing white space and comments
    // included.
    EXPECT_EQ(position, data + text.size());
    return out;
}

// The kinds are plain numbers: 1 to 4 are [ ] { }, 5 is a word, 6 a string and 7 to 20 the
// keywords.
struct TokenCase {
    const char* text;
    std::vector<uint8_t> kinds;
    std::vector<std::string> texts;
};

TEST(Vrml2Tokenizer, CutsTokensOfEveryKind) {
    const TokenCase cases[] = {
        {"Transform { children [ ] }", {5, 3, 5, 1, 2, 4}, {"Transform", "{", "children", "[", "]", "}"}},
        {"DEF USE PROTO EXTERNPROTO NULL ROUTE TO IS TRUE FALSE", {7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {}},
        {"eventIn eventOut exposedField field", {17, 18, 19, 20}, {}},
        // Keywords match by exact bytes and length only.
        {"DEFx def TRUEx Field", {5, 5, 5, 5}, {"DEFx", "def", "TRUEx", "Field"}},
        // Commas and comments are white space; brackets end words.
        {"1,2,,3 # comment [ ]\n4", {5, 5, 5, 5}, {"1", "2", "3", "4"}},
        {"a[b]c{d}e", {5, 1, 5, 2, 5, 3, 5, 4, 5}, {"a", "[", "b", "]", "c", "{", "d", "}", "e"}},
        {"\"a b\" \"x\\\"y\"", {6, 6}, {"\"a b\"", "\"x\\\"y\""}},
        // Any other non-word byte opens a string that a double quote closes.
        {"'abc\" w", {6, 5}, {"'abc\"", "w"}},
        {"-1.5e3 .5 +2 !x \x80\xff", {5, 5, 5, 5, 5}, {"-1.5e3", ".5", "+2", "!x", "\x80\xff"}},
        // Words beginning with a digit, '-' or '.' are never keywords.
        {"a\"b\"c", {5, 6, 5}, {"a", "\"b\"", "c"}},
        {"", {}, {}},
        {"   \t\r\n,,, # only a comment", {}, {}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Tokenized t = TokenizeAll(c.text);
        EXPECT_TRUE(t.ok);
        EXPECT_EQ(t.kinds, c.kinds);
        // An empty list of texts means that only the kinds are compared, as in the keyword rows.
        if (!c.texts.empty()) {
            EXPECT_EQ(t.texts, c.texts);
        }
    }
}

TEST(Vrml2Tokenizer, WordScannerAgreesAtEveryLengthAndDelimiter) {
    // The zero byte is added as a string of its own, because building a string from a literal
    // stops at the first zero.
    const std::string delimiters = std::string("\"#',[\\]{}") + std::string(1, '\0') + " \x01\x1f\x20";
    for (size_t length = 0; length < 40; ++length) {
        for (char delimiter : delimiters) {
            std::string text(length, 'w');
            text += delimiter;
            // The tail holds word bytes only, so a scanner that misses the delimiter runs on and
            // returns too great a length.
            text += "tail-of-the-data-that-is-long-enough";
            const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
            EXPECT_EQ(ScanVrml2Word(data, data + text.size()), length) << length << " " << int(delimiter);
            // Ending the data right after the word exercises the byte-wise tail.
            EXPECT_EQ(ScanVrml2Word(data, data + length), length);
        }
    }
    // DEL, bytes from 0x80 up, signs and the exclamation mark all belong to words, so the scan
    // must take the whole string.
    const std::string bytes = "\x7f\x80.+-!09az";
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(ScanVrml2Word(data, data + bytes.size()), bytes.size());
}

// The rules byte by byte, for comparison with the tokenizer's wider steps.
Tokenized TokenizeByteByByte(const std::string& text) {
    Tokenized out;
    auto isSpace = [](uint8_t b) { return b <= 32 || b == ','; };
    // Delimiters are the white space bytes and the comma, plus quotes, #, the backslash and the
    // brackets. A delimiter ends a word even with no white space before it.
    auto isDelimiter = [](uint8_t b) { return b <= 32 || std::string("\"#',[\\]{}").find(char(b)) != std::string::npos; };
    size_t i = 0;
    auto skipSpace = [&]() {
        for (;;) {
            while (i < text.size() && isSpace(uint8_t(text[i]))) ++i;
            // The comment stops at a byte from 10 to 13 without taking it; the next turn of the
            // loop skips that byte as white space and finds a further comment directly behind it.
            if (i < text.size() && text[i] == '#') {
                while (i < text.size() && !(text[i] >= 10 && text[i] <= 13)) ++i;
                continue;
            }
            return;
        }
    };
    skipSpace();
    // At the top of the loop i stands on the first byte of a token, never on white space, a comma
    // or #, since skipSpace has run. The delimiters left are brackets and the bytes that open a
    // string.
    while (i < text.size()) {
        const uint8_t b = uint8_t(text[i]);
        size_t length = 0;
        uint8_t kind = kToken2Word;
        if (!isDelimiter(b)) {
            while (i + length < text.size() && !isDelimiter(uint8_t(text[i + length]))) ++length;
            const std::string word = text.substr(i, length);
            // Such words skip the keyword lookup. A word beginning with + does go through it and
            // comes back as a plain word.
            const bool numeric = (b >= '0' && b <= '9') || b == '-' || b == '.';
            kind = numeric ? uint8_t(kToken2Word) : Vrml2KeywordKind(reinterpret_cast<const uint8_t*>(word.data()), length);
        } else if (std::string("[]{}").find(char(b)) != std::string::npos) {
            kind = b == '[' ? kToken2OpenBracket : b == ']' ? kToken2CloseBracket : b == '{' ? kToken2OpenBrace : kToken2CloseBrace;
            length = 1;
        } else {
            // The search starts behind the opening byte, whatever that byte is. A quote counts as
            // escaped when the one byte before it is a backslash; longer runs of backslashes are
            // not counted.
            size_t q = i + 1;
            while (q < text.size() && !(text[q] == '"' && text[q - 1] != '\\')) ++q;
            kind = kToken2String;
            // Both end bytes belong to the token: for "ab" at i = 0 the closing quote is at q = 3
            // and the length is 4.
            length = q + 1 - i;
        }
        out.kinds.push_back(kind);
        out.texts.push_back(text.substr(i, length));
        i += length;
        skipSpace();
    }
    return out;
}

// Long texts of every kind of piece, shifted against the tokenizer's 64-byte
// blocks: short and long words (past a block), keywords, numbers, brackets
// with and without white space, strings, comments, runs of white space of
// every length up to past a block.
TEST(Vrml2Tokenizer, AgreesWithTheRulesOnLongMixedTexts) {
    const std::vector<std::string> words = {"Transform", "0", "-1", "0.1234", "DEF", "USE", "IS", "exposedField",
                                            "TRUEx", "w", std::string(63, 'a'), std::string(64, 'b'),
                                            std::string(90, 'c'), "12345678901234567", "!x", "\x80\xff"};
    const std::vector<std::string> others = {"[", "]", "{", "}", "\"a string\"", "\"x\\\"y\"", "'q\"",
                                             "# a comment\n", "#\r"};
    // A fixed starting state makes a failing round come back on the next run.
    uint32_t state = 7;
    auto next = [&state](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped.
        return (state >> 8) % n;
    };
    for (uint32_t round = 0; round < 40; ++round) {
        // Between 0 and 16 leading spaces move the whole text against the block boundaries.
        std::string text(round % 17, ' ');
        while (text.size() < 3000) {
            const uint32_t pick = next(10);
            if (pick < 6) text += words[next(uint32_t(words.size()))];
            else text += others[next(uint32_t(others.size()))];
            const uint32_t space = next(12);
            // Leaves the piece touching the next one, as in "[DEF". Words always get white space,
            // or two of them would run together into one.
            if (space < 3 && pick >= 6) continue;  // brackets and strings need no white space after them
            // Runs of 40 to 99 spaces or commas, so that some gaps are longer than a 64-byte
            // block.
            if (space == 11) text += std::string(40 + next(60), next(2) ? ' ' : ',');
            else if (space == 10) text += "\t,\r\n ";
            else text += std::string(1 + space % 3, ' ');
        }
        // The last token ends on the last byte of the data, with no white space behind it.
        text += " end";
        SCOPED_TRACE(round);
        const Tokenized expected = TokenizeByteByByte(text);
        const Tokenized t = TokenizeAll(text);
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.kinds, expected.kinds);
        EXPECT_EQ(t.texts, expected.texts);
    }
}

TEST(Vrml2Tokenizer, WindowsHold255TokensAndRefill) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "w" + std::to_string(i) + " ";
    const Tokenized t = TokenizeAll(text);
    ASSERT_EQ(t.kinds.size(), 1000u);
    // 1000 tokens take four windows, 255 + 255 + 255 + 235. The last text comes out right only if
    // no token is lost or doubled at a refill.
    EXPECT_EQ(t.texts[999], "w999");
}

TEST(Vrml2Tokenizer, LimitsAndBadStrings) {
    struct LimitCase {
        std::string text;
        uint32_t code;
        size_t offset;  // of the reported position
    };
    // A string or word is reported at its first byte, a gap at the first byte of white space
    // behind its token: in the third case that is offset 1, just after the a.
    const LimitCase cases[] = {
        {"a \"never closed", 0x80000897, 2},
        {"a " + std::string(65536, 'x'), 0x80000898, 2},
        {"a" + std::string(65536, ' ') + "b", 0x80000899, 1},
        {"\"" + std::string(65534, 'x') + "\"", 0x80000898, 0},  // 65536 bytes with its quotes
    };
    for (const LimitCase& c : cases) {
        RecordingSink sink;
        const Tokenized t = TokenizeAll(c.text, &sink.sink);
        EXPECT_FALSE(t.ok);
        std::vector<uint32_t> codes;
        for (const RecordedReport& r : sink.reports)
            if (r.code != kCodeProgress) codes.push_back(r.code);
        // A bad token must be reported once, not again on the way out.
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], c.code);
        // The error must also be the last report of all, so no progress may follow it.
        const RecordedReport& last = sink.reports.back();
        EXPECT_EQ(last.argument, uint64_t(reinterpret_cast<uintptr_t>(c.text.data() + c.offset)));
    }
    // 65535 bytes are still allowed.
    const Tokenized fits = TokenizeAll(std::string(65535, 'x') + " " + std::string(65534, ' ') + "y");
    // Both limits are met exactly: a word of 65535 bytes, then a gap of 1 + 65534 = 65535 bytes.
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(fits.kinds.size(), 2u);
}

TEST(Vrml2Tokenizer, ReportsProgressPerWindowAndStopsOnCancel) {
    std::string text;
    for (int i = 0; i < 600; ++i) text += "word ";
    RecordingSink sink;
    const Tokenized t = TokenizeAll(text, &sink.sink);
    ASSERT_TRUE(t.ok);
    std::vector<uint64_t> steps;
    for (const RecordedReport& r : sink.reports)
        if (r.code == kCodeProgress) steps.push_back(r.argument);
    // 600 words fill windows of 255, 255 and 90 tokens, with one report for each window.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], 0u);
    // Progress is in thousandths of the text, taken where the window starts: 255 words of 5 bytes
    // are 1275 of 3000 bytes, which gives 425, and the third window gives 850.
    EXPECT_EQ(steps[1], 255u * 5 * 1000 / text.size());
    EXPECT_EQ(steps[2], 510u * 5 * 1000 / text.size());

    RecordingSink cancelling;
    cancelling.answer = 0;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    Vrml2Tokenizer tokenizer;
    // The text begins with a word, so the start of the data is also the position of the first
    // token.
    InitVrml2Tokenizer(&tokenizer, data, data, data + text.size(), &cancelling.sink);
    EXPECT_FALSE(FillVrml2Window(&tokenizer));
    // After a cancel the window is empty and the tokenizer stands at the end, so a loop over
    // either of them stops.
    EXPECT_EQ(tokenizer.window[0].kind, kToken2End);
    EXPECT_EQ(tokenizer.at, tokenizer.end);
}

}  // namespace
