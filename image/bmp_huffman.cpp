// Modified Huffman coding (ITU-T T.4, one-dimensional) of 1-bit OS/2 bitmaps.
// Each line starts with a white run; EOL codes separate the lines.
#include "image/bmp.h"

namespace {

// The code sits right-aligned in its low length bits, and its leading zeros count, so code and
// length identify an entry only together. In the white table 0x0007 means a run of 2 with 4 bits,
// 10 with 5 bits and 1 with 6 bits.
struct HuffmanCode {
    uint16_t code;
    uint8_t length;
    uint16_t run;  // 0-63 terminating, 64 and above make-up, kEndOfLine
};

// Marks an EOL entry in the run field. The longest real run is 2560, so the value cannot collide,
// but it must be tested before run is used as a length.
constexpr uint16_t kEndOfLine = 0xFFFF;
// Longest entry of the tables, the 13-bit black make-up codes. The refill loop aims for this many
// bits, so a whole code is at hand unless the stream is ending.
constexpr uint32_t kLongestCode = 13;

// The code tables of the recommendation, shortest codes first.
const HuffmanCode kWhiteCodes[] = {
    {0x0007, 4, 2}, {0x0008, 4, 3}, {0x000B, 4, 4}, {0x000C, 4, 5}, {0x000E, 4, 6}, {0x000F, 4, 7},
    {0x0013, 5, 8}, {0x0014, 5, 9}, {0x0007, 5, 10}, {0x0008, 5, 11}, {0x001B, 5, 64}, {0x0012, 5, 128},
    {0x0007, 6, 1}, {0x0008, 6, 12}, {0x0003, 6, 13}, {0x0034, 6, 14}, {0x0035, 6, 15}, {0x002A, 6, 16},
    {0x002B, 6, 17}, {0x0017, 6, 192}, {0x0018, 6, 1664}, {0x0027, 7, 18}, {0x000C, 7, 19}, {0x0008, 7, 20},
    {0x0017, 7, 21}, {0x0003, 7, 22}, {0x0004, 7, 23}, {0x0028, 7, 24}, {0x002B, 7, 25}, {0x0013, 7, 26},
    {0x0024, 7, 27}, {0x0018, 7, 28}, {0x0037, 7, 256}, {0x0035, 8, 0}, {0x0002, 8, 29}, {0x0003, 8, 30},
    {0x001A, 8, 31}, {0x001B, 8, 32}, {0x0012, 8, 33}, {0x0013, 8, 34}, {0x0014, 8, 35}, {0x0015, 8, 36},
    {0x0016, 8, 37}, {0x0017, 8, 38}, {0x0028, 8, 39}, {0x0029, 8, 40}, {0x002A, 8, 41}, {0x002B, 8, 42},
    {0x002C, 8, 43}, {0x002D, 8, 44}, {0x0004, 8, 45}, {0x0005, 8, 46}, {0x000A, 8, 47}, {0x000B, 8, 48},
    {0x0052, 8, 49}, {0x0053, 8, 50}, {0x0054, 8, 51}, {0x0055, 8, 52}, {0x0024, 8, 53}, {0x0025, 8, 54},
    {0x0058, 8, 55}, {0x0059, 8, 56}, {0x005A, 8, 57}, {0x005B, 8, 58}, {0x004A, 8, 59}, {0x004B, 8, 60},
    {0x0032, 8, 61}, {0x0033, 8, 62}, {0x0034, 8, 63}, {0x0036, 8, 320}, {0x0037, 8, 384}, {0x0064, 8, 448},
    {0x0065, 8, 512}, {0x0068, 8, 576}, {0x0067, 8, 640}, {0x00CC, 9, 704}, {0x00CD, 9, 768}, {0x00D2, 9, 832},
    {0x00D3, 9, 896}, {0x00D4, 9, 960}, {0x00D5, 9, 1024}, {0x00D6, 9, 1088}, {0x00D7, 9, 1152}, {0x00D8, 9, 1216},
    {0x00D9, 9, 1280}, {0x00DA, 9, 1344}, {0x00DB, 9, 1408}, {0x0098, 9, 1472}, {0x0099, 9, 1536}, {0x009A, 9, 1600},
    {0x009B, 9, 1728},
};

// Kept apart from the white codes because the two sets overlap: 1110 is a white run of 6, while
// its first two bits alone are a black run of 2.
const HuffmanCode kBlackCodes[] = {
    {0x0003, 2, 2}, {0x0002, 2, 3}, {0x0002, 3, 1}, {0x0003, 3, 4}, {0x0003, 4, 5}, {0x0002, 4, 6},
    {0x0003, 5, 7}, {0x0005, 6, 8}, {0x0004, 6, 9}, {0x0004, 7, 10}, {0x0005, 7, 11}, {0x0007, 7, 12},
    {0x0004, 8, 13}, {0x0007, 8, 14}, {0x0018, 9, 15}, {0x0037, 10, 0}, {0x0017, 10, 16}, {0x0018, 10, 17},
    {0x0008, 10, 18}, {0x000F, 10, 64}, {0x0067, 11, 19}, {0x0068, 11, 20}, {0x006C, 11, 21}, {0x0037, 11, 22},
    {0x0028, 11, 23}, {0x0017, 11, 24}, {0x0018, 11, 25}, {0x00CA, 12, 26}, {0x00CB, 12, 27}, {0x00CC, 12, 28},
    {0x00CD, 12, 29}, {0x0068, 12, 30}, {0x0069, 12, 31}, {0x006A, 12, 32}, {0x006B, 12, 33}, {0x00D2, 12, 34},
    {0x00D3, 12, 35}, {0x00D4, 12, 36}, {0x00D5, 12, 37}, {0x00D6, 12, 38}, {0x00D7, 12, 39}, {0x006C, 12, 40},
    {0x006D, 12, 41}, {0x00DA, 12, 42}, {0x00DB, 12, 43}, {0x0054, 12, 44}, {0x0055, 12, 45}, {0x0056, 12, 46},
    {0x0057, 12, 47}, {0x0064, 12, 48}, {0x0065, 12, 49}, {0x0052, 12, 50}, {0x0053, 12, 51}, {0x0024, 12, 52},
    {0x0037, 12, 53}, {0x0038, 12, 54}, {0x0027, 12, 55}, {0x0028, 12, 56}, {0x0058, 12, 57}, {0x0059, 12, 58},
    {0x002B, 12, 59}, {0x002C, 12, 60}, {0x005A, 12, 61}, {0x0066, 12, 62}, {0x0067, 12, 63}, {0x00C8, 12, 128},
    {0x00C9, 12, 192}, {0x005B, 12, 256}, {0x0033, 12, 320}, {0x0034, 12, 384}, {0x0035, 12, 448}, {0x006C, 13, 512},
    {0x006D, 13, 576}, {0x004A, 13, 640}, {0x004B, 13, 704}, {0x004C, 13, 768}, {0x004D, 13, 832}, {0x0072, 13, 896},
    {0x0073, 13, 960}, {0x0074, 13, 1024}, {0x0075, 13, 1088}, {0x0076, 13, 1152}, {0x0077, 13, 1216}, {0x0052, 13, 1280},
    {0x0053, 13, 1344}, {0x0054, 13, 1408}, {0x0055, 13, 1472}, {0x005A, 13, 1536}, {0x005B, 13, 1600}, {0x0064, 13, 1664},
    {0x0065, 13, 1728},
};

// Long make-up codes and the EOL, valid in either colour and tried after the colour's own table
// has no match.
const HuffmanCode kSharedCodes[] = {
    {0x0008, 11, 1792}, {0x000C, 11, 1856}, {0x000D, 11, 1920}, {0x0012, 12, 1984}, {0x0013, 12, 2048}, {0x0014, 12, 2112}, {0x0015, 12, 2176}, {0x0016, 12, 2240}, {0x0017, 12, 2304}, {0x001C, 12, 2368}, {0x001D, 12, 2432}, {0x001E, 12, 2496}, {0x001F, 12, 2560},
    {0x0001, 12, kEndOfLine},
};


constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

// The code at the top of the buffer, or null. Only codes no longer than the
// buffered bits can match.
template <size_t N>
const HuffmanCode* MatchCode(const HuffmanCode (&table)[N], uint64_t bits, uint32_t count) {
    for (const HuffmanCode& c : table) {
        // Relies on the tables being sorted by length: once one code is too long, so are the rest.
        // It also keeps the zeros below the buffered bits from being read as code bits.
        if (c.length > count) break;
        // With 0111 at the top, a 4-bit entry shifts by 60 and compares 7, which is the white run
        // of 2. Lengths start at 2, so the shift stays below 64.
        if ((bits >> (64 - c.length)) == c.code) return &c;
    }
    return nullptr;
}

void Fill(uint32_t* pixels, uint64_t from, uint64_t to, uint32_t colour) {
    for (uint64_t i = from; i < to; ++i) pixels[i] = colour;
}

}  // namespace

// Alternates white and black runs, writing pixels one after another in stream order into a
// destination of width x height pixels. Each pass consumes one code or returns, so the loop ends
// with the stream. Only an EOL moves on to the next row; a row that is merely full stays open.
bool DecodeHuffman1D(const uint8_t* stream, uint64_t size, uint32_t width, uint32_t height, uint32_t* destination,
                     const DiagnosticSink* sink) {
    const uint64_t total = uint64_t(width) * height;
    uint64_t position = 0;      // next pixel
    uint64_t rowEnd = width;    // one past the current row
    bool white = true;
    bool seenEndOfLine = false;
    uint64_t buffer = 0;  // bits at the top, most significant first
    uint32_t buffered = 0;
    uint64_t next = 0;  // stream byte

    for (;;) {
        // At most 12 bits are held when a byte is added, so the shift stays positive: with 5 bits
        // buffered the byte goes in at shift 51, directly below them.
        while (buffered < kLongestCode && next < size) {
            buffer |= uint64_t(stream[next++]) << (56 - buffered);
            buffered += 8;
        }
        const HuffmanCode* code = white ? MatchCode(kWhiteCodes, buffer, buffered)
                                        : MatchCode(kBlackCodes, buffer, buffered);
        if (!code) code = MatchCode(kSharedCodes, buffer, buffered);
        if (!code) {
            if (next >= size && buffer == 0) {
                // Writers that end the last line without EOLs leave only fill bits: the picture is whole.
                if (position >= total) return true;
                // The missing pixels become white before the failure is reported, so the
                // destination holds no unwritten pixels on this path.
                Fill(destination, position, total, kWhite);
                return ReportFailure(sink, kBmpEndInPixels, AddressOf(stream + size));
            }
            // Zero fill after the last line is harmless; anything else is damage.
            if (!(buffer == 0 && rowEnd >= total) &&
                !ReportWarning(sink, kBmpHuffmanUnexpectedEnd, AddressOf(stream + next)))
                return false;
            // Decoding does not resume after an unmatched code: everything from here on stays
            // white, and the result still counts as a picture.
            Fill(destination, position, total, kWhite);
            return true;
        }
        buffer <<= code->length;
        // Cannot wrap, because MatchCode returns only codes no longer than the buffered bits.
        buffered -= code->length;

        if (code->run == kEndOfLine) {
            if (!seenEndOfLine) {
                // The first EOL opens a line rather than closing one.
                seenEndOfLine = true;
                // For an EOL at the very start position is 0 and rowEnd stays width. If a full row
                // came first, position is width and rowEnd becomes twice that, so no row is
                // skipped.
                rowEnd = position + width;
                continue;
            }
            // The last row is already open, so there is no row to move to. The rest is whitened
            // first, which leaves the picture complete whatever the answer to the warning.
            if (rowEnd >= total) {
                Fill(destination, position, total, kWhite);
                return ReportWarning(sink, kBmpHuffmanTooManyLines, AddressOf(stream + next));
            }
            // Short lines are padded with white: at width 100, an EOL after 90 pixels of the first
            // row fills 90 to 99, and the next row starts at 100.
            Fill(destination, position, rowEnd, kWhite);
            position = rowEnd;
            rowEnd += width;
            // Every line starts white whatever colour the last one ended in; a line beginning with
            // black carries a white run of 0 first.
            white = true;
            continue;
        }
        // rowEnd can pass total when the first EOL comes after some pixels, so both bounds are
        // needed to keep Fill inside the destination.
        const uint64_t limit = rowEnd < total ? rowEnd : total;
        uint64_t run = code->run;
        if (position + run > limit) {
            // Only a black run past the row's end is reported; a white one is cut without a
            // warning.
            if (!white && !ReportWarning(sink, kBmpHuffmanLineOverrun, AddressOf(stream + next))) return false;
            // At position 90 with limit 100, a run of 20 becomes 10. In a full row it becomes 0,
            // but the code still counts for the colour change below.
            run = limit > position ? limit - position : 0;
        }
        Fill(destination, position, position + run, white ? kWhite : kBlack);
        position += run;
        // Make-up codes keep the colour so that the next code adds to the same run: white 200 is
        // 192 followed by 8. The test uses the coded run, not the clipped one, or a cut make-up
        // code would switch colour.
        if (code->run < 64) white = !white;
    }
}
