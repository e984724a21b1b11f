// The inputs of the hostile-file and soak tests of the thumbnail servers: the
// fuzz seeds of some folders, each followed by cut and corrupted copies.
#pragma once

#include "tests/thumbnails/server_support.h"

#include <algorithm>
#include <initializer_list>

namespace server_support {

inline uint32_t Limit(uint32_t fallback) {
    const char* text = std::getenv("VARNOK_HOSTILE_LIMIT");
    if (!text) return fallback;
    const unsigned long value = std::strtoul(text, nullptr, 10);
    return value == 0 ? 0xFFFFFFFFu : uint32_t(value);
}

// The seeds of the folders, each followed by cut and corrupted copies, spread
// evenly over the whole set when there are more than the limit.
inline std::vector<std::string> HostileInputs(std::initializer_list<const char*> folders, uint32_t limit) {
    std::vector<std::filesystem::path> seeds;
    for (const char* folder : folders) {
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VARNOK_SEEDS) / folder)) {
            seeds.push_back(entry.path());
        }
    }
    std::sort(seeds.begin(), seeds.end());
    std::vector<std::string> inputs;
    uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (const std::filesystem::path& seed : seeds) {
        const std::string bytes = ReadFile(seed);
        inputs.push_back(bytes);
        for (size_t cut : {bytes.size() / 2, bytes.size() * 7 / 8, bytes.size() > 0 ? bytes.size() - 1 : 0}) {
            inputs.push_back(bytes.substr(0, cut));
        }
        for (int copy = 0; copy < 3 && !bytes.empty(); ++copy) {
            std::string corrupted = bytes;
            for (int k = 0; k < 1 + copy * 4; ++k) {
                const size_t at = next() % corrupted.size();
                // Count fields and sizes lie near the start: hit them more often.
                const size_t where = copy == 0 ? at % std::min<size_t>(corrupted.size(), 64) : at;
                const uint64_t kind = next() % 3;
                corrupted[where] = kind == 0 ? char(0xFF) : kind == 1 ? char(0) : char(next());
            }
            inputs.push_back(corrupted);
        }
    }
    if (inputs.size() <= limit) return inputs;
    std::vector<std::string> slice;
    for (uint32_t i = 0; i < limit; ++i) slice.push_back(inputs[size_t(uint64_t(i) * inputs.size() / limit)]);
    return slice;
}

}  // namespace server_support
