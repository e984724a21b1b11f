// The one-dimensional modified Huffman decoder, fed by an encoder built from
// the code tables of the recommendation written out as bit strings.
#include "image/bmp.h"
#include "tests/image/image_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Indexed by the run length itself, 0 to 63. Entry 0 is needed as well: it ends a run that is a
// multiple of 64, and it opens a line that starts with black.
const char* const kWhiteTerminating[] = {
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111",
    "10011", "10100", "00111", "01000", "001000", "000011", "110100", "110101",
    "101010", "101011", "0100111", "0001100", "0001000", "0010111", "0000011", "0000100",
    "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};
// Entry i stands for a run of (i + 1) * 64 pixels, so the 27 entries reach from 64 to 1728. The
// black table below is indexed the same way.
const char* const kWhiteMakeUp[] = {
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101",
    "01101000", "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101",
    "011010110", "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001",
    "010011010", "011000", "010011011",
};
const char* const kBlackTerminating[] = {
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011",
    "000101", "000100", "0000100", "0000101", "0000111", "00000100", "00000111", "000011000",
    "0000010111", "0000011000", "0000001000", "00001100111", "00001101000", "00001101100", "00000110111", "00000101000",
    "00000010111", "00000011000", "000011001010", "000011001011", "000011001100", "000011001101", "000001101000", "000001101001",
    "000001101010", "000001101011", "000011010010", "000011010011", "000011010100", "000011010101", "000011010110", "000011010111",
    "000001101100", "000001101101", "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111", "000000111000", "000000100111",
    "000000101000", "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110", "000001100111",
};
const char* const kBlackMakeUp[] = {
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100", "000000110101", "0000001101100",
    "0000001101101", "0000001001010", "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011", "0000001110100",
    "0000001110101", "0000001110110", "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
};
// Entry i stands for 1792 + 64 * i pixels, up to 2560 for entry 12. Both colours share these
// codes.
const char* const kExtendedMakeUp[] = {
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100", "000000010101", "000000010110",
    "000000010111", "000000011100", "000000011101", "000000011110", "000000011111",
};
const char kEol[] = "000000000001";

// Keeps the stream as text, one '0' or '1' per bit, so that a test can join pieces at any bit
// position and pack them into bytes only at the end.
struct BitWriter {
    std::string bits;
    // Writes one run as make-up codes followed by one terminating code. A run of 5300 becomes 2560
    // + 2560 + 128 + 52: the loop runs twice and leaves 180, the ordinary make-up code takes 128,
    // and the terminating code gives the last 52.
    void Run(uint32_t run, bool white) {
        const char* const* terminating = white ? kWhiteTerminating : kBlackTerminating;
        const char* const* makeUp = white ? kWhiteMakeUp : kBlackMakeUp;
        // Stops below 2624, not below 2560: a rest of 2560 to 2623 still fits one extended code
        // plus a terminating code. That keeps the index in the next branch at 12 or less.
        while (run >= 2560 + 64) {
            bits += kExtendedMakeUp[12];
            run -= 2560;
        }
        if (run >= 1792) {
            bits += kExtendedMakeUp[(run - 1792) / 64];
            run %= 64;
        } else if (run >= 64) {
            bits += makeUp[run / 64 - 1];
            run %= 64;
        }
        // Written even when nothing is left, because a make-up code alone does not end a run: 64
        // white pixels are "11011" followed by the code for 0.
        bits += terminating[run];
    }
    void Eol() { bits += kEol; }
    // Packs the first bit into the top bit of the first byte and fills the last byte with zeros:
    // "101" gives 0xA0. These fill bits are part of what the decoder sees at the end of the data.
    Bytes Finish() const {
        Bytes out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
        return out;
    }
};

// A line of alternating runs, white first.
using Line = std::vector<uint32_t>;

// Colours alternate from white at the start of each line, so a line that begins with black needs a
// leading run of 0. Returns the writer, not bytes, so that callers can add raw bits before
// packing.
BitWriter EncodeLines(const std::vector<Line>& lines, bool eolFirst, int trailingEols) {
    BitWriter w;
    for (const Line& line : lines) {
        if (eolFirst) w.Eol();
        bool white = true;
        for (uint32_t run : line) {
            w.Run(run, white);
            white = !white;
        }
    }
    for (int i = 0; i < trailingEols; ++i) w.Eol();
    return w;
}

// The picture the same lines should decode to: rows in stream order, one 32-bit value per pixel,
// with no padding between rows. Runs are not clipped, so the lines must add up to the width.
std::vector<uint32_t> Pixels(const std::vector<Line>& lines) {
    std::vector<uint32_t> out;
    for (const Line& line : lines) {
        bool white = true;
        for (uint32_t run : line) {
            out.insert(out.end(), run, white ? 0xFFFFFFFFu : 0xFF000000u);
            white = !white;
        }
    }
    return out;
}

// An OS/2 2.x bitmap (64-byte header, compression 3) around the stream.
Bytes HuffmanFile(const Bytes& stream, uint32_t width, uint32_t height) {
    // Palette entry 0 is black and entry 1 white, the same two values that Pixels produces.
    return BitmapFile(Concat({InfoHeader(64, int32_t(width), int32_t(height), 1, 3, uint32_t(stream.size())),
                              Palette({0xFF000000, 0xFFFFFFFF})}),
                      stream);
}

struct Result {
    bool ok;
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> codes;
};

// Runs the decoder directly, without a bitmap file around the stream. `answer` is what the sink
// returns for a report; the damaged streams below use 0 to ask for a stop.
Result Decode(const Bytes& stream, uint32_t width, uint32_t height, uint64_t answer = 1) {
    Result r;
    RecordingSink sink;
    sink.answer = answer;
    // Neither black nor white, so a pixel the decoder never wrote can be told from a decoded one.
    r.pixels.assign(size_t(width) * height, 0x12345678);
    r.ok = DecodeHuffman1D(stream.data(), stream.size(), width, height, r.pixels.data(), &sink.sink);
    for (const RecordedReport& report : sink.reports) r.codes.push_back(report.code);
    return r;
}

// A code that began another one would make the encoder's streams ambiguous, and the tests below
// would prove nothing. The codes of one colour are checked together with the shared extended codes
// and the EOL, since all of them can come up at the same point in a line.
TEST(Huffman1D, TablesArePrefixFree) {
    for (bool white : {true, false}) {
        std::vector<std::string> codes;
        for (int i = 0; i < 64; ++i) codes.push_back((white ? kWhiteTerminating : kBlackTerminating)[i]);
        for (int i = 0; i < 27; ++i) codes.push_back((white ? kWhiteMakeUp : kBlackMakeUp)[i]);
        for (int i = 0; i < 13; ++i) codes.push_back(kExtendedMakeUp[i]);
        codes.push_back(kEol);
        for (size_t a = 0; a < codes.size(); ++a)
            for (size_t b = 0; b < codes.size(); ++b)
                if (a != b) {
                    // rfind with position 0 looks only at the start of the string, so a result of
                    // 0 means codes[b] begins with codes[a]. Equal codes at different indexes fail
                    // here too.
                    EXPECT_NE(codes[b].rfind(codes[a], 0), 0u) << codes[a] << " prefixes " << codes[b];
                }
    }
}

TEST(Huffman1D, EveryRunLengthOfBothColours) {
    // One line per run length: white r, black r, white rest (each line 2 x 2600 wide).
    const uint32_t width = 5300;
    std::vector<Line> lines;
    // Steps by 1 up to 130, then by 61 up to 2570. As 61 is less than 64, no make-up step is
    // jumped over, and the rest left for the terminating code keeps changing. The last white run
    // shrinks from 5298 to 160 but stays above zero.
    for (uint32_t r = 1; r <= 2600; r += (r < 130 ? 1 : 61)) lines.push_back({r, r, width - 2 * r});
    // A whole black row: a white run of 0, then 5300 pixels that need the 2560 code twice.
    lines.push_back({0, width});
    const Bytes stream = EncodeLines(lines, true, 6).Finish();
    const Result r = Decode(stream, width, uint32_t(lines.size()));
    EXPECT_TRUE(r.ok);
    // Six EOLs follow the last row, yet a single report is expected and the decode still succeeds.
    EXPECT_EQ(r.codes, (std::vector<uint32_t>{kBmpHuffmanTooManyLines}));  // the end-of-page EOLs
    EXPECT_TRUE(r.pixels == Pixels(lines));
}

TEST(Huffman1D, DamagedStreams) {
    struct Case {
        const char* name;
        std::string bits;
        uint32_t width, height;
        bool ok;
        std::vector<uint32_t> codes;
        std::vector<uint32_t> want;  // empty: not compared
    };
    const uint32_t W = 0xFFFFFFFF, B = 0xFF000000;
    // Gives unpacked bits, so that a case can append raw bits without the zero fill of Finish in
    // between.
    auto lines = [](std::vector<Line> l, bool eolFirst, int trailing) { return EncodeLines(l, eolFirst, trailing).bits; };
    // In the first case the row has room for 3 of its 5 black pixels, so the run is cut at the
    // edge and the next EOL opens row 2 as usual. Where a stream breaks off but the decode
    // succeeds, the pixels not coded are expected to be white.
    const Case cases[] = {
        {"black run past the row end", lines({{1, 5}, {2, 2}}, true, 2), 4, 2, true, {kBmpHuffmanLineOverrun, kBmpHuffmanTooManyLines},
         {W, B, B, B, W, W, B, B}},
        {"unmatched bits", lines({{1, 3}}, true, 0) + "0000000001" + std::string(6, '1'), 4, 2, true,
         {kBmpHuffmanUnexpectedEnd}, {W, B, B, B, W, W, W, W}},
        {"zero fill after the last line", lines({{4}, {4}}, true, 0) + std::string(24, '0') + "11111111", 4, 2, true, {},
         {W, W, W, W, W, W, W, W}},
        {"data used up on zero bits", lines({{2, 2}}, true, 0), 4, 2, false, {kBmpEndInPixels}, {}},
        {"data used up after the last pixel", lines({{4}, {1, 3}}, true, 0), 4, 2, true, {}, {W, W, W, W, W, B, B, B}},
        {"more EOLs than rows", lines({{4}, {0, 4}, {4}}, true, 0), 4, 2, true, {kBmpHuffmanTooManyLines},
         {W, W, W, W, B, B, B, B}},
        {"no EOL: only the first row fills", lines({{1, 1, 1, 1}, {1}}, false, 0) + std::string(24, '0') + "11111111", 4, 2,
         true, {kBmpHuffmanUnexpectedEnd},
         {W, B, W, B, W, W, W, W}},
        {"a first EOL after the first line opens the next", lines({{2, 2}}, false, 0) + kEol + lines({{3, 1}}, false, 1), 4,
         2, true, {kBmpHuffmanTooManyLines}, {W, W, B, B, W, W, W, B}},
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.bits = c.bits;
        const Result r = Decode(w.Finish(), c.width, c.height);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.codes, c.codes) << c.name;
        if (!c.want.empty()) {
            EXPECT_EQ(r.pixels, c.want) << c.name;
        }
        // Holds for the failed decode as well: it too must leave no pixel with the marker value.
        for (uint32_t p : r.pixels) {
            EXPECT_TRUE(p == W || p == B) << c.name << ": a pixel left unwritten";
        }
        // A reported problem is survivable only while the sink agrees: the same stream with an
        // answer of 0 must fail. Cases without a report never ask the sink, and those that fail
        // anyway show nothing here.
        if (!c.codes.empty() && c.ok) {
            EXPECT_FALSE(Decode(w.Finish(), c.width, c.height, 0).ok) << c.name << " (stop)";
        }
    }
}

// The same coding inside a complete file, with header and palette. The second line starts with a
// white run of 0 to make a fully black row, and the first coded line is expected as the first row
// of the result.
TEST(Huffman1D, ThroughTheBitmapReader) {
    const std::vector<Line> lines = {{3, 2, 3}, {0, 8}, {8}};
    const Bytes file = HuffmanFile(EncodeLines(lines, true, 6).Finish(), 8, 3);
    Decoded d = DecodeFile(file);
    ASSERT_TRUE(d.parsed);
    EXPECT_TRUE(d.decoded);
    EXPECT_EQ(d.info.format, uint8_t(PixelFormat::Mono));
    EXPECT_EQ(d.pixels, Pixels(lines));
}

}  // namespace
