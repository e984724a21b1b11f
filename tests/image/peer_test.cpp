// The IFF, PCX and TIM readers against Debian's own readers of those formats:
// netpbm writes ILBM and PCX files from synthesized pictures, netpbm and
// ImageMagick read them (and TIM files built here), and varnok-probe --pam
// must give the same pixels. Native builds only; the tools are part of the
// build machine's setup, so a missing tool fails the test.
#include "tests/image/paint_and_game_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> rgba;  // R<<24 | G<<16 | B<<8 | A, rows top to bottom
};

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// P3, P6 (maxval 255) and P7 (RGB or RGB_ALPHA, maxval 255).
bool ParseNetpbm(const Bytes& data, Picture* picture) {
    std::istringstream in(data);
    std::string magic;
    in >> magic;
    auto number = [&in]() {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        uint32_t n = 0;
        in >> n;
        return n;
    };
    uint32_t depth = 3, maxval = 0;
    if (magic == "P7") {
        std::string key;
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH") in >> picture->width;
            else if (key == "HEIGHT") in >> picture->height;
            else if (key == "DEPTH") in >> depth;
            else if (key == "MAXVAL") in >> maxval;
            else std::getline(in, key);
        }
        in.get();
    } else if (magic == "P6" || magic == "P3") {
        picture->width = number();
        picture->height = number();
        maxval = number();
        if (magic == "P6") in.get();
    } else {
        return false;
    }
    if (maxval == 0 || maxval > 255 || (depth != 3 && depth != 4)) return false;
    picture->rgba.clear();
    for (uint64_t i = 0; i < uint64_t(picture->width) * picture->height; ++i) {
        uint32_t c[4] = {0, 0, 0, 255};
        for (uint32_t k = 0; k < depth; ++k) {
            const uint32_t value = magic == "P3" ? number() : uint8_t(in.get());
            c[k] = (value * 255 + maxval / 2) / maxval;
        }
        if (!in) return false;
        picture->rgba.push_back(c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3]);
    }
    return true;
}

class PeerTest : public ::testing::Test {
protected:
    fs::path folder;

    void SetUp() override {
        static int counter = 0;
        folder = fs::temp_directory_path() / ("varnok-peer-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path Path(const std::string& name) const { return folder / name; }

    // Runs a shell command in the test's folder; true on exit status 0.
    bool Run(const std::string& command) const {
        const std::string line = "cd '" + folder.string() + "' && " + command + " 2>>tool-errors.txt";
        return std::system(line.c_str()) == 0;
    }

    Picture Peer(const std::string& command) const {
        Picture picture;
        EXPECT_TRUE(Run(command + " >peer.out")) << command << ": " << ReadFile(Path("tool-errors.txt"));
        EXPECT_TRUE(ParseNetpbm(ReadFile(Path("peer.out")), &picture)) << command;
        return picture;
    }

    // Sub-image `index` of the file as the probe writes it.
    Picture Ours(const std::string& file, uint32_t index = 0) const {
        fs::remove_all(Path("pam"));
        fs::create_directories(Path("pam"));
        EXPECT_TRUE(Run(std::string("'") + VARNOK_PROBE + "' --quiet --pam pam " + file + " >/dev/null")) << file;
        Picture picture;
        EXPECT_TRUE(ParseNetpbm(ReadFile(Path("pam") / (file + "." + std::to_string(index) + ".pam")), &picture))
            << file;
        return picture;
    }
};

// Compares colour channels after `dropBits` low bits are dropped (for peers
// that scale some values differently on purpose), alpha never.
void ExpectSameColours(const Picture& ours, const Picture& peer, const std::string& what, uint32_t dropBits = 0) {
    ASSERT_EQ(ours.width, peer.width) << what;
    ASSERT_EQ(ours.height, peer.height) << what;
    ASSERT_EQ(ours.rgba.size(), peer.rgba.size()) << what;
    uint32_t mask = 0;
    for (int channel = 1; channel <= 3; ++channel) mask |= ((0xFFu << dropBits) & 0xFF) << (8 * channel);
    size_t differing = 0;
    for (size_t i = 0; i < ours.rgba.size(); ++i) {
        if ((ours.rgba[i] & mask) == (peer.rgba[i] & mask)) continue;
        if (differing++ < 3)
            ADD_FAILURE() << what << ": pixel (" << i % ours.width << ", " << i / ours.width << ") ours " << std::hex
                          << ours.rgba[i] << " peer " << peer.rgba[i];
    }
    EXPECT_EQ(differing, 0u) << what;
}

// Pictures of odd and even widths: many colours, 13 colours, 4 colours, 2 colours.
Bytes Ppm(uint32_t width, uint32_t height, uint32_t colours) {
    const uint8_t table[13][3] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},   {0, 0, 255},  {0, 255, 0},
                                  {68, 32, 130}, {199, 221, 1},   {14, 113, 224}, {48, 249, 14}, {241, 194, 107},
                                  {253, 119, 176}, {11, 13, 4},   {195, 110, 216}};
    Bytes b = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            if (colours == 0) {
                b += Bytes{char(x * 7), char(y * 11), char((x + y) * 5)};
            } else {
                const uint8_t* c = table[(x * x + 3 * y + x * y) % colours];
                b += Bytes{char(c[0]), char(c[1]), char(c[2])};
            }
        }
    return b;
}

const std::string kFfmpeg = "ffmpeg -v error -i ";
const std::string kFfmpegPam = " -frames:v 1 -pix_fmt rgba -f image2pipe -vcodec pam -";

struct Source {
    const char* name;
    uint32_t width, height, colours;
};
const Source kSources[] = {{"many", 37, 23, 0}, {"thirteen", 40, 9, 13}, {"four", 37, 5, 4}, {"two", 21, 6, 2}};

TEST_F(PeerTest, IlbmWrittenAndReadByNetpbm) {
    struct Variant {
        const char* options;
        uint32_t dropBits;  // netpbm scales HAM modify values by shifting: 4 bits (HAM6), 2 bits (HAM8)
    } variants[] = {
        {"", 0}, {"-nocompress", 0}, {"-24force", 0}, {"-24force -nocompress", 0},
        {"-ham6", 4}, {"-ham6 -nocompress", 4}, {"-ham8", 2}, {"-ham8 -nocompress", 2},
    };
    for (const Source& source : kSources) {
        WriteFile(Path("in.ppm"), Ppm(source.width, source.height, source.colours));
        for (const Variant& v : variants) {
            const std::string what = std::string(source.name) + " " + v.options;
            SCOPED_TRACE(what);
            // More colours than planes allow: ppmtoilbm picks HAM or 24 bits itself.
            ASSERT_TRUE(Run(std::string("ppmtoilbm ") + v.options + " in.ppm >t.iff")) << what;
            const Picture ours = Ours("t.iff");
            ExpectSameColours(ours, Peer("ilbmtoppm t.iff"), what + " (netpbm)", v.dropBits);
            ExpectSameColours(ours, Peer(kFfmpeg + "t.iff" + kFfmpegPam), what + " (FFmpeg)");
        }
    }
}

TEST_F(PeerTest, IlbmColourMapOnly) {
    WriteFile(Path("in.ppm"), Ppm(40, 9, 13));
    ASSERT_TRUE(Run("ppmtoilbm -cmaponly in.ppm >t.iff"));
    ExpectSameColours(Ours("t.iff"), Peer("ilbmtoppm t.iff"), "colour map");
}

Bytes Ilbm(uint32_t width, uint32_t height, uint32_t planes, const Bytes& chunks,
           const std::vector<std::vector<uint32_t>>& rows, const char* type = "ILBM") {
    Bytes bmhd;
    PutBe16(bmhd, width);
    PutBe16(bmhd, height);
    PutBe32(bmhd, 0);
    bmhd += Bytes{char(planes), 0, 0, 0, 0, 0, 1, 1};
    PutBe16(bmhd, width);
    PutBe16(bmhd, height);
    Bytes body;
    const uint32_t planeBytes = (width + 15) / 16 * 2;
    const std::string formType(type, 4);
    if (formType == "PBM ") {
        for (const auto& row : rows) {
            for (uint32_t x = 0; x < width; ++x) body += char(row[x]);
            if (width & 1) body += '\0';
        }
    } else if (formType == "ACBM") {
        for (uint32_t p = 0; p < planes; ++p)
            for (const auto& row : rows) {
                Bytes plane(planeBytes, '\0');
                for (uint32_t x = 0; x < width; ++x)
                    if ((row[x] >> p) & 1) plane[x / 8] = char(uint8_t(plane[x / 8]) | (0x80 >> (x % 8)));
                body += plane;
            }
    } else {
        for (const auto& row : rows)
            for (uint32_t p = 0; p < planes; ++p) {
                Bytes plane(planeBytes, '\0');
                for (uint32_t x = 0; x < width; ++x)
                    if ((row[x] >> p) & 1) plane[x / 8] = char(uint8_t(plane[x / 8]) | (0x80 >> (x % 8)));
                body += plane;
            }
    }
    Bytes form = formType + IffChunk("BMHD", bmhd) + chunks + IffChunk(formType == "ACBM" ? "ABIT" : "BODY", body);
    Bytes file("FORM");
    PutBe32(file, uint32_t(form.size()));
    return file + form;
}

// 16 colours per line: entry i of line y = 0x0RGB with R = (y + i) & 15, G = i, B = (3 y) & 15.
Bytes LinePalettes(uint32_t count) {
    Bytes b;
    for (uint32_t y = 0; y < count; ++y)
        for (uint32_t i = 0; i < 16; ++i) PutBe16(b, ((y + i) & 15) << 8 | i << 4 | ((3 * y) & 15));
    return b;
}

std::vector<std::vector<uint32_t>> Rows(uint32_t width, uint32_t height, uint32_t modulus) {
    std::vector<std::vector<uint32_t>> rows(height, std::vector<uint32_t>(width));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) rows[y][x] = (x * 5 + y * 3 + x * y) % modulus;
    return rows;
}

TEST_F(PeerTest, IlbmLinePalettesAndHalfBriteReadByNetpbm) {
    Bytes halfBriteMap;
    for (uint32_t i = 0; i < 32; ++i) halfBriteMap += Bytes{char(8 * i), char(255 - 5 * i), char(i * 37)};
    Bytes camg;
    PutBe32(camg, 0x80);
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        // netpbm reads line palettes only in files that also have a colour map, as real ones do.
        {"CTBL", Ilbm(23, 12, 4, IffChunk("CMAP", halfBriteMap.substr(0, 48)) + IffChunk("CTBL", LinePalettes(12)),
                      Rows(23, 12, 16))},
        {"SHAM", Ilbm(23, 12, 4, IffChunk("CMAP", halfBriteMap.substr(0, 48)) +
                                     IffChunk("SHAM", Bytes(2, '\0') + LinePalettes(12)),
                      Rows(23, 12, 16))},
        {"EHB", Ilbm(19, 7, 6, IffChunk("CMAP", halfBriteMap) + IffChunk("CAMG", camg), Rows(19, 7, 64))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("t.iff"), c.file);
        ExpectSameColours(Ours("t.iff"), Peer("ilbmtoppm t.iff"), c.name);
    }
    // Display modes with both the HAM and the EHB flag: hold-and-modify, as netpbm reads them (it scales
    // modify values by shifting: 4 bits apart at most). netpbm starts each row black, we with colour 0: black.
    Bytes bothModes;
    PutBe32(bothModes, 0x880);
    const Bytes hamMap = Bytes(3, '\0') + halfBriteMap.substr(3);
    WriteFile(Path("t.iff"), Ilbm(19, 7, 6, IffChunk("CMAP", hamMap) + IffChunk("CAMG", bothModes), Rows(19, 7, 64)));
    ExpectSameColours(Ours("t.iff"), Peer("ilbmtoppm t.iff"), "HAM and EHB flags", 4);
}

TEST_F(PeerTest, ChunkyAndContiguousPlanesReadByFfmpeg) {
    Bytes map;
    for (uint32_t i = 0; i < 256; ++i) map += Bytes{char(i * 5), char(255 - i), char(i * 37)};
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"PBM", Ilbm(21, 9, 8, IffChunk("CMAP", map), Rows(21, 9, 256), "PBM ")},
        {"ACBM", Ilbm(19, 7, 5, IffChunk("CMAP", map.substr(0, 96)), Rows(19, 7, 32), "ACBM")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("t.iff"), c.file);
        ExpectSameColours(Ours("t.iff"), Peer(kFfmpeg + "t.iff" + kFfmpegPam), c.name);
    }
}

TEST_F(PeerTest, PcxWrittenByNetpbmReadByNetpbmAndImageMagick) {
    const char* variants[] = {"", "-8bit", "-24bit", "-planes 1", "-planes 2", "-planes 4", "-packed", "-stdpalette"};
    for (const Source& source : kSources) {
        WriteFile(Path("in.ppm"), Ppm(source.width, source.height, source.colours));
        for (const char* options : variants) {
            const std::string what = std::string(source.name) + " " + options;
            SCOPED_TRACE(what);
            if (!Run(std::string("ppmtopcx ") + options + " in.ppm >t.pcx")) {
                // Only a picture with too many colours for the asked planes, or with
                // colours outside the standard palette, may be refused.
                EXPECT_TRUE(source.colours == 0 || std::string(options) == "-stdpalette") << what;
                continue;
            }
            const Picture ours = Ours("t.pcx");
            ExpectSameColours(ours, Peer("pcxtoppm t.pcx"), what + " (netpbm)");
            const Bytes header = ReadFile(Path("t.pcx"));
            // ImageMagick draws one-plane monochrome files black and white whatever their palette.
            if (header[3] == 1 && header[65] == 1) continue;
            ExpectSameColours(ours, Peer("/usr/bin/convert 't.pcx[0]' -depth 8 PAM:-"), what + " (ImageMagick)");
        }
    }
}

Bytes Tim(uint32_t flags, const Bytes& clut, uint32_t clutWidth, uint32_t clutHeight, uint32_t units,
          uint32_t height, const Bytes& pixels) {
    Bytes b;
    PutLe32(b, 0x10);
    PutLe32(b, flags);
    if (flags & 8) {
        PutLe32(b, uint32_t(12 + clut.size()));
        PutLe16(b, 0);
        PutLe16(b, 480);
        PutLe16(b, clutWidth);
        PutLe16(b, clutHeight);
        b += clut;
    }
    PutLe32(b, uint32_t(12 + pixels.size()));
    PutLe16(b, 320);
    PutLe16(b, 0);
    PutLe16(b, units);
    PutLe16(b, height);
    return b + pixels;
}

Bytes Pattern(size_t count, uint32_t seed) {
    Bytes b;
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        b += char(state >> 16);
    }
    return b;
}

// ImageMagick reads only the first palette of a CLUT; its alpha for colour 0
// differs from ours (transparent), so only colours are compared.
TEST_F(PeerTest, TimReadByImageMagick) {
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"4-bit", Tim(8, Pattern(32, 1), 16, 1, 5, 7, Pattern(5 * 7 * 2, 2))},
        {"8-bit", Tim(9, Pattern(512, 3), 256, 1, 6, 4, Pattern(6 * 4 * 2, 4))},
        {"16-bit", Tim(2, Bytes(), 0, 0, 9, 5, Pattern(9 * 5 * 2, 5))},
        {"24-bit", Tim(3, Bytes(), 0, 0, 12, 3, Pattern(12 * 3 * 2, 6))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("t.tim"), c.file);
        ExpectSameColours(Ours("t.tim"), Peer("/usr/bin/convert 't.tim[0]' -depth 8 PAM:-"), c.name);
    }
}

}  // namespace
