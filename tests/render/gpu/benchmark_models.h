// The models the benchmarks of the GPU half and of the viewer open.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// A binary STL of rows of small triangles over a wavy sheet.
inline std::string MillionTriangleStl() {
    const uint32_t count = 1000000;
    std::string file(84 + size_t(count) * 50, '\0');
    std::memcpy(&file[0], "benchmark sheet", 15);
    std::memcpy(&file[80], &count, 4);
    uint8_t* record = reinterpret_cast<uint8_t*>(&file[84]);
    for (uint32_t t = 0; t < count; ++t, record += 50) {
        const float x = float(t % 1000) * 0.01f, y = float(t / 1000) * 0.01f, z = float((t * 7) % 13) * 0.001f;
        const float facet[12] = {0, 0, 1, x, y, z, x + 0.01f, y, z, x, y + 0.01f, z};
        std::memcpy(record, facet, 48);
    }
    return file;
}
