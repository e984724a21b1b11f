/*
 * Builds a complete PNG file in memory and writes it with a single fwrite. The rows, each behind a
 * filter byte, are joined into one string, wrapped as a zlib stream and put out as one IDAT chunk
 * between IHDR and IEND. The memory needed is therefore several times the size of the picture.
 */
#include "tools/thumbnail/png_writer.h"

#include <string>

namespace {

// Returns the running value without the final inversion, which PutChunk applies.
uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t crc = 0xFFFFFFFFu) {
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        // The subtraction makes a mask of all ones when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

void PutBe32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift & 255);
}

// The length counts the data alone, while the CRC covers type and data.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBe32(out, uint32_t(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    PutBe32(out, Crc32(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()) ^ 0xFFFFFFFFu);
}

// A zlib stream of stored blocks (at most 65535 bytes each) with its Adler-32.
std::string StoredZlib(const std::string& raw) {
    std::string out = "\x78\x01";
    size_t at = 0;
    // The body runs at least once, so empty input still gets a final block. With 70000 bytes the
    // blocks hold 65535 and 4465, and only the second is marked last.
    do {
        const size_t length = raw.size() - at < 65535 ? raw.size() - at : 65535;
        const bool last = at + length == raw.size();
        out += char(last ? 1 : 0);
        out += char(length & 255);
        out += char(length >> 8);
        out += char(~length & 255);
        out += char((~length >> 8) & 255);
        out.append(raw, at, length);
        at += length;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(out, b << 16 | a);
    return out;
}

}  // namespace

bool WritePngRgba(FILE* out, const uint8_t* rgba, uint32_t width, uint32_t height) {
    std::string header;
    PutBe32(header, width);
    PutBe32(header, height);
    header += "\x08\x06";  // 8 bits, RGBA
    // Compression, filter and interlace method, all zero. A string literal would end at the first
    // zero byte, hence the counted constructor.
    header += std::string(3, '\0');
    std::string raw;
    raw.reserve(size_t(height) * (1 + size_t(width) * 4));
    for (uint32_t y = 0; y < height; ++y) {
        raw += '\0';  // no filter
        raw.append(reinterpret_cast<const char*>(rgba) + size_t(y) * width * 4, size_t(width) * 4);
    }
    std::string file = "\x89PNG\r\n\x1a\n";
    PutChunk(file, "IHDR", header);
    PutChunk(file, "IDAT", StoredZlib(raw));
    PutChunk(file, "IEND", "");
    return fwrite(file.data(), 1, file.size(), out) == file.size();
}
