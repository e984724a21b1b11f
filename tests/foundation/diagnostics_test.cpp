/*
 * Checks how reports reach a sink and what comes with them: the argument, the answer passed back
 * and, for error codes, a text trace of the call chain. In most tests a recording sink stores the
 * reports, which are read back after the call. One trace test compares a recorded offset with the
 * address of the calling function, so it depends on where that code lies in the binary. The last
 * tests match the bytes of a text to a code page and turn them into UTF-16.
 */
#include "foundation/diagnostics.h"
#include "foundation/platform.h"

#include "tests/foundation/test_support.h"

#include <gtest/gtest.h>

namespace {

std::u16string Decode(const std::string& bytes, uint32_t codePage) {
    TextArgument text = {reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), codePage};
    std::u16string out(bytes.size() * 4 + 1, u'\0');
    Utf16* end = DecodeTextArgument(&text, &out[0]);
    out.resize(size_t(end - out.data()));
    return out;
}

TEST(Report, OnlyErrorsCarryATrace) {
    struct Case {
        uint32_t code;
        bool trace;
    };
    // The top bit of the code decides: 0x7FFFFFFF gets no trace and 0x80000000 gets one.
    const Case cases[] = {{0x00000000, false}, {0x10000100, false}, {0x40000400, false},
                          {0x7FFFFFFF, false}, {0x80000000, true},  {0x80000880, true}};
    for (const Case& c : cases) {
        RecordingSink recorder;
        recorder.answer = 7;
        // The answer 7 must come back as it is, not as 0 or 1, and the argument is wider than 32
        // bits so that a cut would show.
        EXPECT_EQ(Report(&recorder.sink, c.code, 0x1122334455667788ull), 7u);
        ASSERT_EQ(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports[0].code, c.code);
        EXPECT_EQ(recorder.reports[0].argument, 0x1122334455667788ull);
        EXPECT_EQ(recorder.reports[0].hadTrace, c.trace) << std::hex << c.code;
    }
    RecordingSink recorder;
    ReportCode(&recorder.sink, 0x40000401);
    EXPECT_EQ(recorder.reports.at(0).argument, 0u);
}

TEST(Report, ASinkThatIgnoresTracesGetsNoneAndStillAnswers) {
    RecordingSink recorder;
    recorder.sink.ignoresTraces = true;
    recorder.answer = 0;
    EXPECT_EQ(ReportCode(&recorder.sink, 0x80000880), 0u);
    EXPECT_EQ(ReportText(&recorder.sink, 0x80000002, reinterpret_cast<const uint8_t*>("x"), 1, 0), 0u);
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports[0].code, 0x80000880u);
    EXPECT_FALSE(recorder.reports[0].hadTrace);
    EXPECT_FALSE(recorder.reports[1].hadTrace);
}

TEST(ReportProgress, NullSinkGoesOnAndSinkAnswersDecide) {
    EXPECT_TRUE(ReportProgress(nullptr, 5));
    // The last value has only zeros in its low 32 bits, so a cut to 32 bits would turn it into a
    // request to stop.
    for (uint64_t answer : {0ull, 1ull, 0x100000000ull}) {
        RecordingSink recorder;
        recorder.answer = answer;
        EXPECT_EQ(ReportProgress(&recorder.sink, 42), answer != 0);
        ASSERT_EQ(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports[0].code, 3u);
        EXPECT_EQ(recorder.reports[0].argument, 42u);
        EXPECT_FALSE(recorder.reports[0].hadTrace);
    }
}

TEST(ReportText, PassesATextArgumentThatLivesDuringTheCall) {
    static const uint8_t bytes[] = "name";
    struct Seen {
        DiagnosticSink sink;
        TextArgument copy;
        uint32_t code;
    } seen = {};
    seen.sink.context = &seen;
    seen.sink.report = [](void* context, uint32_t code, uint64_t argument, const Utf16*) -> uint64_t {
        Seen* self = static_cast<Seen*>(context);
        self->code = code;
        // The record is copied because the pointer may be good only during the call; the bytes it
        // points to belong to the caller.
        self->copy = *reinterpret_cast<const TextArgument*>(uintptr_t(argument));
        return 1;
    };
    EXPECT_EQ(ReportText(&seen.sink, 0x10000403, bytes, 4, 1251), 1u);
    EXPECT_EQ(seen.code, 0x10000403u);
    EXPECT_EQ(seen.copy.bytes, bytes);
    EXPECT_EQ(seen.copy.length, 4u);
    EXPECT_EQ(seen.copy.codePage, 1251u);
    EXPECT_EQ(ReportText(nullptr, 0x10000403, bytes, 4, 0), 1u);
}

TEST(ReportLastError, GivesTheErrorOrReportsIt) {
    PlatformSetLastError(5);
    // Without a sink the return value is the error number itself; with one it is the sink's
    // answer, zero in the second call.
    EXPECT_EQ(ReportLastError(nullptr), 5u);
    RecordingSink recorder;
    recorder.answer = 0;
    // Set right before the call, since other system calls in between may change the last error.
    PlatformSetLastError(2);
    EXPECT_EQ(ReportLastError(&recorder.sink), 0u);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, 0x80000B00u);
    EXPECT_EQ(recorder.reports[0].argument, 2u);
    EXPECT_TRUE(recorder.reports[0].hadTrace);
}

TEST(TraceLine, ModuleNamesArePaddedOrCutToThirtyTwoUnits) {
    struct Case {
        std::u16string name;
        uint32_t offset;
        std::u16string expected;
    };
    // The name field is 32 units and its last one is not used for the name, so 31 units fit while
    // a name of 32 is already cut to 31 and marked with U+0085. Name, plus sign, eight digits and
    // line feed give 32 + 1 + 8 + 1 = 42.
    const Case cases[] = {
        {u"a.exe", 0x1234, u"a.exe                           +00001234\n"},
        {std::u16string(31, u'n'), 0xDEADBEEF, std::u16string(31, u'n') + u" +DEADBEEF\n"},
        {std::u16string(32, u'n'), 0, std::u16string(31, u'n') + u"\u0085+00000000\n"},
        {std::u16string(50, u'x'), 0xFFFFFFFF, std::u16string(31, u'x') + u"\u0085+FFFFFFFF\n"},
    };
    for (const Case& c : cases) {
        Utf16 out[64];
        Utf16* end = AppendTraceLine(out, c.name.data(), uint32_t(c.name.size()), c.offset);
        EXPECT_EQ(std::u16string(out, end), c.expected);
        EXPECT_EQ(end - out, 42);
    }
}

// Kept out of line so that the call to Report returns to an address inside this function, which a
// later test checks.
VARNOK_NOINLINE std::u16string CapturedTraceOf(uint32_t code) {
    RecordingSink recorder;
    Report(&recorder.sink, code, 0);
    return recorder.reports.at(0).trace;
}

// Reads eight upper-case hexadecimal digits without checking them, so the caller must make sure
// they are there. For example, 000000A3 gives 10 * 16 + 3 = 163.
uint32_t HexAt(const std::u16string& text, size_t at) {
    uint32_t value = 0;
    for (size_t i = at; i < at + 8; ++i) value = value * 16 + uint32_t(text[i] <= u'9' ? text[i] - u'0' : text[i] - u'A' + 10);
    return value;
}

TEST(TraceText, LinesNameTheModulesOfTheCallChain) {
    const std::u16string trace = CapturedTraceOf(0x80000002);
    ASSERT_FALSE(trace.empty());
    size_t lines = 0;
    for (size_t start = 0; start < trace.size();) {
        const size_t end = trace.find(u'\n', start);
        ASSERT_NE(end, std::u16string::npos) << "every line ends with a line feed";
        const std::u16string line = trace.substr(start, end - start);
        if (line != u"<unknown module>") {
            ASSERT_EQ(line.size(), 41u);
            EXPECT_EQ(line[32], u'+');
            for (size_t i = 33; i < 41; ++i) EXPECT_TRUE(isxdigit(line[i]) && !islower(line[i]));
        }
        start = end + 1;
        ++lines;
    }
    EXPECT_LE(lines, 16u);
    // The first line is the reporter's call (the report operation skips its own frame): it lies
    // in this test program, inside the function that called Report.
    ASSERT_EQ(trace.compare(0, 15, u"foundation_test"), 0) << std::string(trace.begin(), trace.begin() + 42);
    ModuleExtent extent = {0, 0, 0};
    Utf16 name[260];
    uint32_t nameLength = 0;
    const void* caller = reinterpret_cast<const void*>(&CapturedTraceOf);
    ASSERT_TRUE(PlatformModuleOfAddress(caller, &extent, name, 260, &nameLength));
    EXPECT_LT(reinterpret_cast<uintptr_t>(caller) - extent.start, extent.size);
    const uint32_t callerOffset = uint32_t(reinterpret_cast<uintptr_t>(caller) - extent.base);
    const uint32_t firstOffset = HexAt(trace, 33);
    // The return address lies behind the call, so it is above the function's first byte; 1024
    // bytes is the room allowed for the function's code.
    EXPECT_GT(firstOffset, callerOffset);
    EXPECT_LT(firstOffset, callerOffset + 1024) << "the first line is not the reporter's call";
}

VARNOK_NOINLINE std::u16string TwoTracesFromOnePlace(std::u16string* second) {
    std::u16string first;
    for (int i = 0; i < 2; ++i) {
        RecordingSink recorder;
        // One call in a loop serves both reports, because two separate calls would return to
        // different offsets and the first lines would not match.
        Report(&recorder.sink, 0x80000002, 0);
        (i == 0 ? first : *second) = recorder.reports.at(0).trace;
    }
    return first;
}

TEST(TraceText, ModulesLookedUpOnceGiveTheSameLines) {
    // The first report may fill the module cache, the second reads it: both name the same
    // modules at the same offsets.
    std::u16string second;
    const std::u16string first = TwoTracesFromOnePlace(&second);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.find(u"<unknown module>"), std::u16string::npos);
}

TEST(DetectCodePage, ChoosesUtf8CyrillicOrTheAnsiPage) {
    struct Case {
        std::string bytes;
        uint32_t expected;
    };
    // C3 A9 and E2 82 both have one byte in two from 0xC0 up, so it is validity as UTF-8 that
    // separates 65001 from 1251. Plain ASCII gives 0, although it is valid UTF-8 as well.
    const Case cases[] = {
        {"\xC3\xA9", 65001},
        {"abc \xE2\x82\xAC", 65001},             // three-byte sequence
        {"\xF0\x9F\x98\x80", 65001},             // four-byte sequence
        {"\xC0\xC1\xC2" "A", 1251},              // three of four bytes are 0xC0 or more
        {"\xC0\xC1" "AB", 0},                    // two of four are not enough
        {"\xCF\xF0\xE8\xE2\xE5\xF2", 1251},      // a Cyrillic word
        {"abc", 0},
        {"\xE2\x82", 1251},                      // cut three-byte sequence is not UTF-8
        {"caf\xE9", 0},                          // Latin-1 e acute
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectCodePage(reinterpret_cast<const uint8_t*>(c.bytes.data()), uint32_t(c.bytes.size())),
                  c.expected)
            << c.bytes;
    }
}

TEST(DecodeTextArgument, ConvertsWithTheGivenOrDetectedPage) {
    struct Case {
        std::string bytes;
        uint32_t codePage;
        std::u16string expected;
    };
    // Bad UTF-8 is replaced by U+FFFD and not dropped, and a four-byte sequence becomes two units.
    // One literal is split after its FF byte because a following B would be read as part of the
    // hexadecimal escape.
    const Case cases[] = {
        {"", 0, u""},
        {"plain", 0, u"plain"},
        {"\xC3\xA9t\xC3\xA9", 0, u"\u00e9t\u00e9"},
        {"\xCF\xF0\xE8\xE2\xE5\xF2", 0, u"\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"\xCF\xF0\xE8", 1251, u"\u041f\u0440\u0438"},
        {"\x80 caf\xE9", 1252, u"\u20ac caf\u00e9"},
        {"\x80 caf\xE9", 0, u"\u20ac caf\u00e9"},  // the ANSI page of the test machines is Western
        {"\xF0\x9F\x98\x80", 65001, u"\U0001F600"},
        {"A\xFF" "B", 65001, u"A\uFFFDB"},
        {"ASCII", 20127, u"ASCII"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.bytes, c.codePage), c.expected) << c.bytes << " page " << c.codePage;
    }
}

}  // namespace
