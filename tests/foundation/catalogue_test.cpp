/*
 * Checks how numbered diagnostic reports become the UTF-16 text shown to a user. Most tests go
 * through Format, which hooks a recording Consumer behind a new FormattingSink, reports one code
 * with its argument and returns the text that was handed on as code 6. Tests about the sink's own
 * state (pass-through codes, the consumer's answer, the text base, the text limit) keep one
 * Consumer and one sink alive over several reports and read the recorded lists by index. The
 * catalogue lookup and the line counter are also called directly.
 */
#include "foundation/catalogue.h"

#include "tests/foundation/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the consumer of a formatting sink received.
struct Consumer {
    std::vector<uint32_t> codes;
    std::vector<uint64_t> arguments;
    std::vector<std::u16string> texts;
    // Only the pointers are kept. The tests compare them with null or with the pointer they passed
    // in and do not read through them.
    std::vector<const Utf16*> traces;
    // Handed back for each report: 1 lets the reader go on, 0 tells it to stop. Tests set it
    // before reporting.
    uint64_t answer = 1;

    // Each call appends to all four lists, so one index describes one report in every list. The
    // argument is read as a string only for code 6 and only when it is not null; otherwise an
    // empty text keeps the lists aligned. The text is copied during the call, so later checks do
    // not depend on how long the sink keeps its buffer.
    static uint64_t Receive(void* context, uint32_t code, uint64_t argument, const Utf16* trace) {
        Consumer* self = static_cast<Consumer*>(context);
        self->codes.push_back(code);
        self->arguments.push_back(argument);
        self->traces.push_back(trace);
        self->texts.push_back(code == 6 && argument
                                  ? std::u16string(reinterpret_cast<const Utf16*>(uintptr_t(argument)))
                                  : u"");
        return self->answer;
    }
};

// For ASCII only: where char is signed, a byte such as 0xE9 would be sign-extended to 0xFFE9.
// Expected texts with other characters are therefore written as u"" literals.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Asks the system for the expected wording, since it differs between platforms and languages.
// SystemMessageText returns the end of what it wrote, and the distance from the start becomes the
// length.
std::u16string SystemText(uint32_t error) {
    std::u16string out(kSystemMessageCapacity, u'\0');
    out.resize(size_t(SystemMessageText(&out[0], error) - out.data()));
    return out;
}

// Formats one report and gives the text handed on.
std::u16string Format(uint32_t code, uint64_t argument, const uint8_t* textBase = nullptr) {
    // A new consumer and sink for each call, so no earlier report can influence the result. The
    // at() calls throw when nothing arrived, which fails the test instead of reading past an empty
    // list.
    Consumer consumer;
    FormattingSink formatting;
    InitFormattingSink(&formatting, &consumer, Consumer::Receive, textBase);
    Report(&formatting.sink, code, argument);
    EXPECT_EQ(consumer.codes.size(), 1u);
    EXPECT_EQ(consumer.codes.at(0), 6u);
    return consumer.texts.at(0);
}

// Goes through uintptr_t so that a 32-bit pointer is widened with zeros, not with its sign bit.
uint64_t Arg(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

TEST(FormatDiagnostic, PlainCatalogueTexts) {
    struct Case {
        uint32_t code;
        const char* expected;
    };
    // The word in the text does not follow from the code's top digit: 0x1000010C reads "warning",
    // while 0x10000D00 further down reads "info". Each text is compared whole, trailing blank
    // included.
    const Case cases[] = {
        {0x00000000, "BMP info: non-zero padding between headers and image data (some programs store additional "
                     "information there)"},
        {0x1000010C, "BMP warning: damaged CCITT T.4: too many pixels in line; ignoring overrun"},
        {0x40000401, "IFF warning: unknown chunk; skipping "},  // trailing blank kept
        {0x80000402, "IFF error: media type not \"ILBM\", \"ACBM\", or \"PBM \""},
        {0x40000504, "IFF bitmap warning: damaged CAMG display options (HAM flag set but not 5--8 bits per pixel); "
                     "skipping"},
        {0x80000705, "SPR error: bad header (palette does not hat 256 colors)"},
        {0x80000808, "STL error: unexpected end of file in triangles; aborting"},
        {0x80000901, "TIM error: \"mixed\" files not yet supported"},
        {0x40000A11, "WAD warning: unknown Half-Life item; skipping"},
        {0x40000A12, "WAD warning: bad Quake mip texture (too small); skipping"},
        {0x40000A18, "WAD warning: bad Quake picture (unexpected end of file); skipping"},
        {0x80000D06, "Direct3D 11 is not available on this machine"},
        {0x80000F04, "DID SPR error: unexpected end of file in frame; aborting"},
        {0x80000005, "out of memory"},
        {0x80000006, "out of GPU memory"},
        {0x80000007, "file not found"},
    };
    for (const Case& c : cases) EXPECT_EQ(Format(c.code, 0), Widen(c.expected)) << std::hex << c.code;
}

TEST(FormatDiagnostic, CatalogueIsSortedForBisection) {
    // Every code found by lookup formats to its own text; neighbours do not leak.
    EXPECT_EQ(CatalogueText(0x80000100), std::string("BMP error: unexpected end of file in file header; aborting"));
    // A code without an entry must give null, not the text of the nearest entry the search ended
    // on.
    EXPECT_EQ(CatalogueText(0x80000110), nullptr);
    EXPECT_EQ(CatalogueText(0x40000602), nullptr);  // composed, not plain
    EXPECT_EQ(CatalogueText(0x00000002), nullptr);
}

TEST(FormatDiagnostic, FreeTextCodesShowTheirArgument) {
    // The byte 0xE9 must come out as the code unit U+00E9, so these texts are not decoded as
    // UTF-8.
    static const char text[] = "caf\xE9 is widened byte for byte";
    const std::u16string expected = u"caf\u00e9 is widened byte for byte";
    // For these codes the argument is the address of a zero-terminated byte string; a null one
    // falls back to "<unknown>".
    for (uint32_t code : {4u, 0x40000000u, 0x80000002u}) {
        EXPECT_EQ(Format(code, Arg(text)), expected);
        EXPECT_EQ(Format(code, 0), u"<unknown>");
    }
    // Texts around the size that is widened without an allocation, and a long one.
    for (size_t length : {511u, 512u, 5000u}) {
        // With the terminator, 511 characters take 512 units and 512 characters take 513, so the
        // two lengths lie on either side of a 512-unit buffer. The different last character shows
        // up a text that lost its end.
        std::string text(length, 'x');
        text.back() = 'y';
        EXPECT_EQ(Format(0x40000000u, Arg(text.c_str())), Widen(text)) << length;
    }
}

TEST(FormatDiagnostic, VrmlMessagesWithCategoryAndLine) {
    static const uint8_t file[] = "#VRML V2.0 utf8\nShape {\n  \"bad\n}\n";
    const uint8_t* thirdLine = file + 26;
    struct Case {
        uint32_t code;
        const uint8_t* position;
        const char* expected;
    };
    const Case cases[] = {
        {0x80000897, thirdLine, "VRML 2 error (line 3): invalid string literal; aborting"},
        {0x80000897, nullptr, "VRML 2 error: invalid string literal; aborting"},
        {0x80000897, file, "VRML 2 error (line 1): invalid string literal; aborting"},
        {0x80000883, thirdLine, "VRML 1 compatibility warning: control character in name; loading anyway"},
        {0x80000884, nullptr, "VRML 1 compatibility warning: name contains ', \", \\, +, or .; loading anyway"},
        {0x40000880, nullptr, "VRML 1 compatibility warning: 'OpenInventor' extension; ignoring"},
        {0x400008A6, nullptr, "VRML 2 warning: node has too many children (conformance limit is 500); loading anyway"},
        {0x800008BF, nullptr, "VRML error: too many children in a node; aborting"},
        {0x800008C0, nullptr, "VRML error: scene too large after instancing; aborting"},
        {0xC00008B0, nullptr, "VRML error: nesting is too deep (limit is 127); aborting"},  // class 11 uses the error table
        // Beyond the ends of the tables: not raised, shown as unknown.
        {0x400008A7, nullptr, "<unknown>"},
        {0x800008C1, nullptr, "<unknown>"},
        {0x10000884, nullptr, "<unknown>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format(c.code, Arg(c.position), file), Widen(c.expected)) << std::hex << c.code;
    }
    // The line part needs a text base to count from.
    EXPECT_EQ(Format(0x80000897, Arg(thirdLine), nullptr), u"VRML 2 error: invalid string literal; aborting");
}

TEST(FormatDiagnostic, ComposedVrmlAndStlInfo) {
    static const char name[] = "Exporter 1.0";
    static const uint8_t latin[] = "\xC3\xA9t\xC3\xA9";
    // Five bytes of UTF-8 for three characters. With 0 as the last field of the TextArgument they
    // are decoded as UTF-8; with 1251 the three bytes CF F0 E8 are decoded by that Windows code
    // page into Cyrillic letters.
    TextArgument text = {latin, 5, 0};
    TextArgument cyrillic = {reinterpret_cast<const uint8_t*>("\xCF\xF0\xE8"), 3, 1251};
    struct Case {
        uint32_t code;
        uint64_t argument;
        std::u16string expected;
    };
    // Two argument kinds are mixed here: 0x10000880 and 0x10000800 take a plain C string, the
    // others a pointer to a TextArgument with an explicit length. Passing one kind where the other
    // is expected would misread memory.
    const Case cases[] = {
        {0x10000880, Arg(name), u"VRML info: written by Exporter 1.0"},
        {0x10000881, Arg(&text), u"VRML info: written \u00e9t\u00e9"},
        {0x10000882, Arg(&text), u"VRML info: originally stored at \"\u00e9t\u00e9\""},
        {0x10000883, Arg(&cyrillic), u"VRML info: exported from \"\u041f\u0440\u0438\""},
        {0x10000800, Arg(name), u"STL info: written by Exporter 1.0"},
        {0x10000801, Arg(&text), u"STL info: written \u00e9t\u00e9"},
        {0x10000802, Arg(&cyrillic), u"STL info: written to \"\u041f\u0440\u0438\""},
        {0x10000400, Arg(&text), u"IFF comment: \u00e9t\u00e9"},
        {0x10000401, Arg(&text), u"IFF author: \u00e9t\u00e9"},
        {0x10000402, Arg(&text), u"IFF copyright: \u00e9t\u00e9"},
        {0x10000403, Arg(&text), u"IFF name: \u00e9t\u00e9"},
    };
    for (const Case& c : cases) EXPECT_EQ(Format(c.code, c.argument), c.expected) << std::hex << c.code;
}

TEST(FormatDiagnostic, FeatureLevelNames) {
    const std::u16string prefix = u"D3D info: GPU supports Direct3D ";
    struct Case {
        uint64_t level;
        const char* name;
    };
    // Two values, 0xB500 and 0xC100, share the name "12.1", and the unknown value 0x1 falls back
    // to "11".
    const Case cases[] = {{0x9100, "9"},    {0x9200, "9.0b"}, {0x9300, "9.0c"}, {0xA000, "10"},
                          {0xA100, "10.1"}, {0xB000, "11"},   {0xB100, "11.1"}, {0xB200, "11.2"},
                          {0xB300, "11.3"}, {0xB400, "11.4"}, {0xC000, "12"},   {0xB500, "12.1"},
                          {0xC100, "12.1"}, {0x1, "11"}};
    for (const Case& c : cases) EXPECT_EQ(Format(0x10000D00, c.level), prefix + Widen(c.name)) << c.level;
}

TEST(FormatDiagnostic, PcxPaddingShowsPrintableBytes) {
    uint8_t padding[48];
    // The bytes are 'A', 0, 30, 127 and then 44 times 128. Values 30 and 127 pass unchanged, while
    // 0 and 128 become U+FFFD, so a zero byte does not cut the text short and all 48 positions
    // remain visible.
    for (int i = 0; i < 48; ++i) padding[i] = uint8_t(i == 0 ? 'A' : i == 1 ? 0 : i == 2 ? 30 : i == 3 ? 127 : 128);
    std::u16string shown = u"A\uFFFD\u001E\u007F" + std::u16string(44, u'\uFFFD');
    EXPECT_EQ(Format(0x40000602, Arg(padding)),
              u"PCX warning: non-zero padding in header (some programs might refuse to load the image): " + shown);
    EXPECT_EQ(Format(0x40000605, Arg(padding)), u"PCX warning: non-zero padding in palette: " + shown);
}

TEST(FormatDiagnostic, SystemAndRegistryErrors) {
    const std::u16string notFound = SystemText(2);
    // With an empty system text the comparisons below would prove nothing about the message part.
    ASSERT_FALSE(notFound.empty());
    EXPECT_EQ(Format(0x80000B00, 2), notFound);

    // The root key is recognised in both widenings of its 32-bit value: sign-extended here for
    // HKCU, zero-extended below for HKCR.
    const RegistryKeyError key = {0xFFFFFFFF80000001ull, u"Software\\Classes\\.stl", 2};
    EXPECT_EQ(Format(0x80000B01, Arg(&key)), u"Windows Registry Error: \"HKCU\\Software\\Classes\\.stl\": " + notFound);
    const RegistryKeyError root = {0x80000000ull, u"x", 5};
    EXPECT_EQ(Format(0x80000B01, Arg(&root)), u"Windows Registry Error: \"HKCR\\x\": " + SystemText(5));

    // A key that is not a known root is printed as 16 upper-case hexadecimal digits, padded with
    // zeros: 0x1A2B becomes 0000000000001A2B.
    const RegistryValueError value = {0x1A2Bull, u"Content Type", 2};
    EXPECT_EQ(Format(0x80000B02, Arg(&value)),
              u"Windows Registry Error: \"0000000000001A2B\\Content Type\": " + notFound);
    // A null value name stands for the key's default value and is shown as "(Default)".
    const RegistryValueError defaultValue = {0xABCDEF0123456789ull, nullptr, 2};
    EXPECT_EQ(Format(0x80000B02, Arg(&defaultValue)),
              u"Windows Registry Error: \"ABCDEF0123456789\\(Default)\": " + notFound);
}

TEST(FormatDiagnostic, UnknownCodesAreNeverDropped) {
    // Several of these are gaps right beside valid codes: 0x80000302 lies between 0x80000301 and
    // 0x80000303, and 0x4000060A follows 0x40000609. Format also checks that one report still
    // reaches the consumer.
    for (uint32_t code : {0x80000302u, 0x80000309u, 0x8000030Bu, 0x4000060Au, 0x10000D02u, 0x12345678u}) {
        EXPECT_EQ(Format(code, 0), u"<unknown>") << std::hex << code;
    }
}

TEST(FormatDiagnostic, IconPcxAndDirect3DCodesHaveTexts) {
    struct Case {
        uint32_t code;
        uint64_t argument;
        const char* expected;
    };
    // For 0x10000D01 the argument is a yes-or-no value that selects between two sentences.
    const Case cases[] = {
        {0x80000300, 0, "ICO/CUR error: unexpected end of file in header; aborting"},
        {0x80000301, 0, "ICO/CUR error: unexpected end of file in directory; aborting"},
        {0x80000303, 0, "ICO/CUR error: bad directory entry (reserved byte not zero); aborting"},
        {0x80000304, 0, "ICO/CUR error: bad directory entry (cursor hotspot outside the image); aborting"},
        {0x80000305, 0, "ICO/CUR error: bad directory entry (more than one plane); aborting"},
        {0x80000306, 0, "ICO/CUR error: bad directory entry (bad color depth); aborting"},
        {0x80000307, 0,
         "ICO/CUR error: bad directory entry (image offset inside the directory or past the end of file); aborting"},
        {0x80000308, 0, "ICO/CUR error: bad directory entry (image size below 40 bytes or past the end of file); aborting"},
        {0x8000030A, 0, "ICO/CUR error: no images; aborting"},
        {0x40000609, 0, "PCX warning: unexpected data after the pixels; ignoring"},
        {0x10000D01, 1, "D3D info: GPU supports compute shaders with raw and structured buffers"},
        {0x10000D01, 0, "D3D info: GPU does not support compute shaders with raw and structured buffers"},
    };
    for (const Case& c : cases) EXPECT_EQ(Format(c.code, c.argument), Widen(c.expected)) << std::hex << c.code;
}

TEST(FormatDiagnostic, PassThroughCodesReachTheConsumerUnchanged) {
    static const Utf16 ready[] = u"ready text";
    static const Utf16 trace[] = u"trace";
    for (uint32_t code : {3u, 6u, 0x40000002u, 0x80000004u}) {
        Consumer consumer;
        consumer.answer = 0;
        FormattingSink formatting;
        InitFormattingSink(&formatting, &consumer, Consumer::Receive, nullptr);
        // Code 6 needs a real string because Receive reads its argument as one; for the other
        // codes 77 is just a number to recognise again.
        const uint64_t argument = code == 6 ? Arg(ready) : 77;
        // Called directly instead of through Report so that the test can supply its own trace
        // pointer.
        EXPECT_EQ(FormatDiagnostic(&formatting, code, argument, trace), 0u);
        ASSERT_EQ(consumer.codes.size(), 1u);
        EXPECT_EQ(consumer.codes[0], code);
        EXPECT_EQ(consumer.arguments[0], argument);
        EXPECT_EQ(consumer.traces[0], trace);
    }
}

TEST(FormatDiagnostic, ConsumerAnswerAndTraceAreHandedBack) {
    Consumer consumer;
    // Zero differs from the default, so a zero result must come from the consumer and not from a
    // fixed success value.
    consumer.answer = 0;
    FormattingSink formatting;
    InitFormattingSink(&formatting, &consumer, Consumer::Receive, nullptr);
    // A warning whose consumer says stop: the reader hears zero.
    EXPECT_EQ(ReportCode(&formatting.sink, 0x40000600), 0u);
    EXPECT_EQ(consumer.traces.at(0), nullptr);
    // An error carries its trace through to the consumer.
    EXPECT_EQ(ReportCode(&formatting.sink, 0x80000600), 0u);
    EXPECT_NE(consumer.traces.at(1), nullptr);
    EXPECT_EQ(consumer.texts.at(1), u"PCX error: bad header (unexpected end of file)");
}

TEST(FormatDiagnostic, TextBaseReportMovesTheLineCount) {
    // A loader that inflates a compressed file reads a copy of its text.
    static const uint8_t mapped[] = "compressed bytes";
    static const uint8_t inflated[] = "#VRML V2.0 utf8\nShape {\n  \"bad\n}\n";
    Consumer consumer;
    FormattingSink formatting;
    InitFormattingSink(&formatting, &consumer, Consumer::Receive, mapped);
    // The formatter handles this code itself: it stores the new base, answers 1 and passes nothing
    // to the consumer.
    EXPECT_EQ(Report(&formatting.sink, kCodeTextBase, Arg(inflated)), 1u);
    EXPECT_TRUE(consumer.codes.empty());
    EXPECT_EQ(formatting.textBase, inflated);
    Report(&formatting.sink, 0x80000897, Arg(inflated + 26));
    ASSERT_EQ(consumer.texts.size(), 1u);
    EXPECT_EQ(consumer.texts[0], u"VRML 2 error (line 3): invalid string literal; aborting");
}

TEST(FormatDiagnostic, ReportsPastTheTextLimitAreAnsweredButNotFormatted) {
    static const uint8_t base[] = "#VRML V2.0 utf8\n\n\"bad\n";
    Consumer consumer;
    FormattingSink formatting;
    InitFormattingSink(&formatting, &consumer, Consumer::Receive, nullptr);
    // Room for two texts: the next two warnings use it up.
    formatting.textLimit = 2;
    EXPECT_EQ(ReportCode(&formatting.sink, 0x40000600), 1u);
    EXPECT_EQ(ReportCode(&formatting.sink, 0x40000600), 1u);
    // Past the limit: a warning, and an error whose consumer says stop.
    EXPECT_EQ(ReportCode(&formatting.sink, 0x40000601), 1u);
    consumer.answer = 0;
    EXPECT_EQ(ReportCode(&formatting.sink, 0x80000601), 0u);
    // Progress and a text base still pass as before, and no limit hides them.
    EXPECT_EQ(ReportProgress(&formatting.sink, 5), false);
    // Answered with 1 although the consumer's answer is 0 by now, because the consumer is not
    // asked.
    EXPECT_EQ(Report(&formatting.sink, kCodeTextBase, Arg(base)), 1u);
    EXPECT_EQ(formatting.textBase, base);

    // Three warnings, one error and the progress report; the text base left no entry.
    ASSERT_EQ(consumer.codes.size(), 5u);
    EXPECT_EQ(consumer.texts[0], u"PCX warning: bad header (plane size odd or too small); using default plane size");
    EXPECT_EQ(consumer.codes[2], 6u);
    // A report past the limit still reaches the consumer as code 6, but with a null text and no
    // trace, so the consumer can still decide whether to go on.
    EXPECT_EQ(consumer.arguments[2], 0u);
    EXPECT_EQ(consumer.traces[2], nullptr);
    // The error that ends a load is shown whatever came before it.
    EXPECT_EQ(consumer.codes[3], 6u);
    EXPECT_EQ(consumer.texts[3], u"PCX error: bad header (signature not 10)");
    EXPECT_NE(consumer.traces[3], nullptr);
    EXPECT_EQ(consumer.codes[4], 3u);
    EXPECT_EQ(consumer.arguments[4], 5u);
    // Two warnings and the error were formatted; the hidden warning and the progress report do not
    // count.
    EXPECT_EQ(formatting.textCount, 3u);

    // A VRML code's class is its table's: this compatibility warning has an
    // error's code and stays hidden; a VRML error is shown.
    consumer.answer = 1;
    EXPECT_EQ(ReportCode(&formatting.sink, 0x80000884), 1u);
    EXPECT_EQ(ReportCode(&formatting.sink, 0x80000897), 1u);
    ASSERT_EQ(consumer.codes.size(), 7u);
    EXPECT_EQ(consumer.arguments[5], 0u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(consumer.texts[6].rfind(u"VRML 2 error", 0), 0u);
}

TEST(LineNumberAt, CountsLineFeedsBeforeThePosition) {
    static const uint8_t text[] = "a\nb\r\n\nc";
    struct Case {
        size_t offset;
        uint64_t line;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 2}, {5, 3}, {6, 4}};
    for (const Case& c : cases) EXPECT_EQ(LineNumberAt(text, text + c.offset), c.line) << c.offset;
}

}  // namespace
