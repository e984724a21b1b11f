// Small files of every raster kind the viewer opens, written by the UI tests.
// Plain byte builders (the layouts the decoders' own tests use), so that the
// tests depend on no sample file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace fixtures {

using Bytes = std::string;

inline void Le16(Bytes& b, uint32_t v) {
    b += char(v);
    b += char(v >> 8);
}
inline void Le32(Bytes& b, uint32_t v) {
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}
inline void Be16(Bytes& b, uint32_t v) {
    b += char(v >> 8);
    b += char(v);
}
inline void Be32(Bytes& b, uint32_t v) {
    Be16(b, v >> 16);
    Be16(b, v & 0xFFFF);
}

inline Bytes InfoHeader(int32_t width, int32_t height, uint32_t bits, uint32_t colours) {
    Bytes b;
    Le32(b, 40);
    Le32(b, uint32_t(width));
    Le32(b, uint32_t(height));
    Le16(b, 1);
    Le16(b, bits);
    Le32(b, 0);  // no compression
    Le32(b, 0);
    Le32(b, 2835);
    Le32(b, 2835);
    Le32(b, colours);
    Le32(b, 0);
    return b;
}

inline Bytes BitmapFile(const Bytes& info, const Bytes& palette, const Bytes& pixels) {
    Bytes b("BM");
    Le32(b, uint32_t(14 + info.size() + palette.size() + pixels.size()));
    Le32(b, 0);
    Le32(b, uint32_t(14 + info.size() + palette.size()));
    return b + info + palette + pixels;
}

// 64 x 48, 24-bit: every pixel its own colour (R = 4 x, G = 5 y, blue a
// marker unlike the greys of the window), so that a screen pixel tells which
// picture pixel it shows.
constexpr uint32_t kGradientWidth = 64, kGradientHeight = 48, kGradientBlue = 0x5A;
inline uint32_t GradientColour(uint32_t x, uint32_t y) { return 0xFF000000u | (4 * x) << 16 | (5 * y) << 8 | kGradientBlue; }
inline Bytes GradientBitmap() {
    Bytes pixels;
    for (uint32_t row = 0; row < kGradientHeight; ++row) {
        const uint32_t y = kGradientHeight - 1 - row;  // bottom-up
        for (uint32_t x = 0; x < kGradientWidth; ++x) {
            const uint32_t c = GradientColour(x, y);
            pixels += Bytes{char(c), char(c >> 8), char(c >> 16)};
        }
    }
    return BitmapFile(InfoHeader(kGradientWidth, kGradientHeight, 24, 0), "", pixels);
}

// 40 x 24, 8-bit through a palette of 16 colours.
inline uint32_t SixteenColour(uint32_t i) { return 0xFF000000u | (i * 16) << 16 | (255 - i * 15) << 8 | (i * 7); }
inline Bytes SixteenColourBitmap() {
    Bytes palette, pixels;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t c = SixteenColour(i);
        palette += Bytes{char(c), char(c >> 8), char(c >> 16), 0};
    }
    for (uint32_t row = 0; row < 24; ++row) {
        for (uint32_t x = 0; x < 40; ++x) pixels += char((x / 5 + row / 3) % 16);
    }
    return BitmapFile(InfoHeader(40, 24, 8, 16), palette, pixels);
}

// A bitmap whose header names a colour depth no bitmap has.
inline Bytes BadDepthBitmap() { return BitmapFile(InfoHeader(4, 4, 7, 0), "", Bytes(16, '\0')); }

// An icon with one 16 x 16 32-bit entry: alpha rises from 0 on the left to
// 255 on the right.
inline Bytes AlphaIcon() {
    Bytes image;
    Le32(image, 40);
    Le32(image, 16);
    Le32(image, 32);  // colour and mask
    Le16(image, 1);
    Le16(image, 32);
    for (int i = 0; i < 6; ++i) Le32(image, 0);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) image += Bytes{char(0x20), char(y * 16), char(0xE0), char(x * 17)};
    }
    image += Bytes(16 * 4, '\0');  // the mask: every pixel drawn
    Bytes b;
    Le16(b, 0);
    Le16(b, 1);  // icon
    Le16(b, 1);
    b += Bytes{16, 16, 0, 0};
    Le16(b, 1);
    Le16(b, 32);
    Le32(b, uint32_t(image.size()));
    Le32(b, 6 + 16);
    return b + image;
}

// The raw 320 x 200 picture: "war ", 256 six-bit RGB triplets, pixels.
inline Bytes RawWar() {
    Bytes b("war ");
    for (uint32_t i = 0; i < 256; ++i) b += Bytes{char(i % 64), char((i / 4) % 64), char(63 - i % 64)};
    for (uint32_t y = 0; y < 200; ++y) {
        for (uint32_t x = 0; x < 320; ++x) b += char((x + y) % 256);
    }
    return b;
}

inline Bytes IffChunk(const char* id, const Bytes& data) {
    Bytes b(id, 4);
    Be32(b, uint32_t(data.size()));
    b += data;
    if (data.size() & 1) b += '\0';
    return b;
}

inline Bytes Bmhd(uint32_t width, uint32_t height, uint32_t planes) {
    Bytes b;
    Be16(b, width);
    Be16(b, height);
    Be32(b, 0);
    b += Bytes{char(planes), 0, 0, 0};
    Be16(b, 0);
    b += Bytes{1, 1};
    Be16(b, width);
    Be16(b, height);
    return IffChunk("BMHD", b);
}

// A 16 x 2 one-plane ILBM with a 2 x 1 TINY thumbnail; extraChunks go behind
// the body.
inline Bytes Ilbm(const Bytes& extraChunks = "") {
    Bytes tiny;
    Be16(tiny, 2);
    Be16(tiny, 1);
    tiny += Bytes("\x40\0", 2);
    const Bytes chunks = Bmhd(16, 2, 1) + IffChunk("CMAP", Bytes("\0\0\0\xff\xff\xff", 6)) +
                         IffChunk("BODY", Bytes("\x80\0\x01\0", 4)) + IffChunk("TINY", tiny) + extraChunks;
    Bytes b("FORM");
    Be32(b, uint32_t(4 + chunks.size()));
    return b + "ILBM" + chunks;
}

// The ILBM with count colour-cycling chunks, each of which the reader warns
// about and skips.
inline Bytes IlbmWithColourCycles(uint32_t count) {
    Bytes cycles;
    const Bytes one = IffChunk("CRNG", "");
    cycles.reserve(one.size() * count);
    for (uint32_t i = 0; i < count; ++i) cycles += one;
    return Ilbm(cycles);
}

// A 3 x 1 PCX, 8 bits through the VGA palette; paletteInfo 1 is the usual
// "colour" flag, anything but 1 and 2 draws a warning.
inline Bytes Pcx(uint32_t paletteInfo = 1) {
    Bytes b;
    b += Bytes{10, 5, 1, 8};
    Le16(b, 0);
    Le16(b, 0);
    Le16(b, 2);
    Le16(b, 0);
    Le16(b, 72);
    Le16(b, 72);
    b += Bytes(49, '\0');
    b += char(1);
    Le16(b, 4);
    Le16(b, paletteInfo);
    b += Bytes(58, '\0');
    b += Bytes{1, 2, char(0xC2), 3};
    b += char(12);
    for (uint32_t i = 0; i < 256; ++i) b += Bytes{char(i), char(255 - i), char(i / 2)};
    return b;
}

// A 4 x 2 4-bit TIM with a colour table of two 16-entry palettes.
inline Bytes Tim() {
    Bytes b;
    Le32(b, 0x10);
    Le32(b, 8);
    Le32(b, 12 + 64);
    Le16(b, 0);
    Le16(b, 480);
    Le16(b, 32);
    Le16(b, 1);
    for (uint32_t i = 0; i < 32; ++i) Le16(b, (i % 2 ? 0x8000 : 0) | (i << 10) | (31 - i));
    Le32(b, 12 + 4);
    Le16(b, 0);
    Le16(b, 0);
    Le16(b, 1);
    Le16(b, 2);
    b += Bytes("\x10\x32\x54\x76", 4);
    return b;
}

// A Half-Life WAD3 with one 2 x 1 picture.
inline Bytes Wad() {
    Bytes item;
    Le32(item, 2);
    Le32(item, 1);
    item += Bytes{5, 6};
    Le16(item, 256);
    for (uint32_t i = 0; i < 256; ++i) item += Bytes{char(i), char(i * 3), char(200)};
    Bytes b("WAD3");
    Le32(b, 1);
    Le32(b, uint32_t(12 + item.size()));
    b += item;
    Le32(b, 12);
    Le32(b, uint32_t(item.size()));
    Le32(b, uint32_t(item.size()));
    b += Bytes{0x42, 0, 0, 0};
    b += Bytes(16, 'n');
    return b;
}

// A Half-Life WAD3 with one 16 x 8 mip texture named "{fence" (four levels).
inline Bytes NamedMipWad() {
    Bytes item("{fence", 6);
    item += Bytes(10, '\0');
    Le32(item, 16);
    Le32(item, 8);
    uint32_t offset = 40;
    for (uint32_t level = 0; level < 4; ++level) {
        Le32(item, offset);
        offset += (16 >> level) * (8 >> level);
    }
    for (uint32_t level = 0; level < 4; ++level) {
        for (uint32_t i = 0; i < (16u >> level) * (8u >> level); ++i) item += char(i * 9 + level * 40);
    }
    Le16(item, 256);
    for (uint32_t i = 0; i < 256; ++i) item += Bytes{char(i), char(255 - i), char(i * 5)};
    Bytes b("WAD3");
    Le32(b, 1);
    Le32(b, uint32_t(12 + item.size()));
    b += item;
    Le32(b, 12);
    Le32(b, uint32_t(item.size()));
    Le32(b, uint32_t(item.size()));
    b += Bytes{0x43, 0, 0, 0};
    b += Bytes("{fence", 6);
    b += Bytes(10, '\0');
    return b;
}

// A Half-Life sprite of two 2 x 1 frames drawn additively (premultiplied).
inline Bytes Sprite() {
    Bytes b("IDSP");
    for (uint32_t v : {2u, 2u, 1u, 0u, 1u, 1u, 2u, 0u, 0u}) Le32(b, v);
    Le16(b, 256);
    for (uint32_t i = 0; i < 256; ++i) b += Bytes{char(i), char(i / 2), char(255 - i)};
    for (int frame = 0; frame < 2; ++frame) {
        for (uint32_t v : {0u, 0u, 0u, 2u, 1u}) Le32(b, v);
        b += Bytes{char(100 + frame), char(200 + frame)};
    }
    return b;
}

// A DID sprite of one 4 x 1 frame, one byte per plane.
inline Bytes DidSprite() {
    Bytes b{1, 3, 0};
    b += Bytes{2, 1, 1, 2, 3, 4};
    b += Bytes(10, '\0');
    return b;
}

// An ASCII STL of one triangle: the 3D road through the same loading path.
inline Bytes AsciiStl() {
    return "solid tile\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
           "  endloop\n endfacet\nendsolid tile\n";
}

// An ASCII STL of two named solids of one triangle each.
inline Bytes TwoSolidStl() {
    const Bytes facet =
        " facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n  endloop\n"
        " endfacet\n";
    return "solid first\n" + facet + "endsolid first\nsolid sec\tond\n" + facet + "endsolid sec\tond\n";
}

// A VRML 2.0 world with a title, a named group and a textured box.
inline Bytes TitledWorld() {
    return "#VRML V2.0 utf8\n"
           "WorldInfo { title \"Tiny world\" }\n"
           "DEF Crate Transform { children [\n"
           "  Shape { appearance Appearance { texture ImageTexture { url \"crate.png\" } } geometry Box {} }\n"
           "] }\n";
}

// A VRML 2.0 level-of-detail group of two named levels.
inline Bytes LevelsOfDetail() {
    return "#VRML V2.0 utf8\n"
           "DEF Levels LOD { level [\n"
           "  DEF Near Shape { geometry Box {} }\n"
           "  DEF Far Shape { geometry Sphere {} }\n"
           "] }\n";
}

// ---- 3D models for the 3D view's tests ----

inline void PutFloat(Bytes& b, float v) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof v, "float bits");
    __builtin_memcpy(&bits, &v, 4);
    Le32(b, bits);
}

// A binary STL of squares (two facets each) in the plane z = 0, centred at
// (cx, cy) with half size h; the header names a base colour when given
// (RGBA bytes) and every facet then carries the 15-bit attribute word.
struct StlSquare {
    float cx, cy, h;
};
inline Bytes BinaryStl(std::initializer_list<StlSquare> squares, const char* colour = nullptr, uint16_t word = 0) {
    Bytes b(80, ' ');
    if (colour) {
        b.replace(0, 6, "COLOR=");
        b.replace(6, 4, colour, 4);
    }
    Le32(b, uint32_t(squares.size() * 2));
    for (const StlSquare& s : squares) {
        const float corners[4][2] = {{s.cx - s.h, s.cy - s.h}, {s.cx + s.h, s.cy - s.h}, {s.cx + s.h, s.cy + s.h},
                                     {s.cx - s.h, s.cy + s.h}};
        const int facets[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& f : facets) {
            for (float n : {0.0f, 0.0f, 1.0f}) PutFloat(b, n);
            for (int v : f) {
                PutFloat(b, corners[v][0]);
                PutFloat(b, corners[v][1]);
                PutFloat(b, 0.0f);
            }
            Le16(b, word);
        }
    }
    return b;
}

// An ASCII STL of two named solids, a square each, left and right of the origin.
inline Bytes LeftAndRightStl() {
    auto square = [](float x) {
        const std::string a = std::to_string(x - 1), c = std::to_string(x + 1);
        auto facet = [](const std::string& v0, const std::string& v1, const std::string& v2) {
            return " facet normal 0 0 1\n  outer loop\n   vertex " + v0 + "\n   vertex " + v1 + "\n   vertex " + v2 +
                   "\n  endloop\n endfacet\n";
        };
        return facet(a + " -1 0", c + " -1 0", c + " 1 0") + facet(a + " -1 0", c + " 1 0", a + " 1 0");
    };
    return "solid left\n" + square(-2) + "endsolid left\nsolid right\n" + square(2) + "endsolid right\n";
}

// A VRML 1.0 scene: a named separator with a cube.
inline Bytes Vrml1Cube() {
    return "#VRML V1.0 ascii\n"
           "DEF Base Separator { Material { diffuseColor 0.2 0.6 1 } Cube { width 2 height 1 depth 2 } }\n";
}

// A VRML 2.0 square of side 2 in the plane y = 0, drawn from both sides.
inline Bytes Vrml2Square() {
    return "#VRML V2.0 utf8\n"
           "DEF Square Shape { appearance Appearance { material Material { diffuseColor 1 0.5 0.2 } }\n"
           "  geometry IndexedFaceSet { solid FALSE coord Coordinate { point [-1 0 -1, 1 0 -1, 1 0 1, -1 0 1] }\n"
           "    coordIndex [0 1 2 3 -1] } }\n";
}

// The same square, moved and made larger: another box for the camera.
inline Bytes Vrml2MovedSquare() {
    return "#VRML V2.0 utf8\n"
           "Transform { translation 5 1 -2 scale 3 3 3 children [\n"
           "  Shape { appearance Appearance { material Material { diffuseColor 0.3 1 0.3 } }\n"
           "    geometry IndexedFaceSet { solid FALSE coord Coordinate { point [-1 0 -1, 1 0 -1, 1 0 1, -1 0 1] }\n"
           "      coordIndex [0 1 2 3 -1] } } ] }\n";
}

// A level-of-detail group whose two levels stand apart: the near one left,
// the far one right.
inline Bytes LevelsApart() {
    return "#VRML V2.0 utf8\n"
           "DEF Levels LOD { level [\n"
           "  DEF Near Transform { translation -2 0 0 children Shape { geometry Box {} } }\n"
           "  DEF Far Transform { translation 2 0 0 children Shape { geometry Box {} } }\n"
           "] }\n";
}

// A lit box with a bitmap texture beside the file.
inline Bytes TexturedBox(const char* texture) {
    return std::string("#VRML V2.0 utf8\n"
                       "DEF Crate Transform { rotation 0 1 0 0.3 children [\n"
                       "  Shape { appearance Appearance { material Material { diffuseColor 1 1 1 specularColor 0.5 0.5 0.5 "
                       "shininess 0.4 }\n"
                       "    texture ImageTexture { url \"") +
           texture + "\" } } geometry Box { size 2 1.5 2 } }\n] }\n";
}

}  // namespace fixtures
