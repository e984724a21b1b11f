// What the export tests share: the name box of the common file dialog, and
// a written file as Pillow reads it natively.
#pragma once

#include "tests/win/viewer_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace viewer_test {

// The file name box of the common file dialog (a combo box or an edit).
inline HWND FileNameBox(HWND dialog) {
    for (int id : {0x47C, 0x480}) {
        HWND box = GetDlgItem(dialog, id);
        if (box && IsWindowVisible(box)) return box;
    }
    return nullptr;
}

struct FileImage {
    int width = 0, height = 0;
    std::string mode;
    std::vector<uint32_t> pixels;  // A << 24 | R << 16 | G << 8 | B, top row first
};

// The file as Pillow reads it, natively (the file's own type from its bytes).
inline FileImage ReadNatively(const std::string& unixPath) {
    FileImage image;
    const std::string dump = unixPath + ".txt";
    const std::wstring dumpPath = L"Z:" + Widen(dump.c_str());
    DeleteFileW(dumpPath.c_str());
    const std::string script =
        std::string(getenv("VARNOK_TEST_SCRIPTS") ? getenv("VARNOK_TEST_SCRIPTS") : ".") + "/read_image.py";
    if (!RunUnixProgram(L"/usr/bin/python3 " + Widen(script.c_str()) + L" " + Widen(unixPath.c_str()) + L" " +
                          Widen(dump.c_str()))) {
        return image;
    }
    FILE* file = nullptr;
    for (int attempt = 0; attempt < 200 && !file; ++attempt) {
        file = _wfopen(dumpPath.c_str(), L"r");
        if (!file) Sleep(50);
    }
    if (!file) {
        ADD_FAILURE() << "Pillow gave nothing for " << unixPath;
        return image;
    }
    char mode[32] = {};
    if (fscanf(file, "%d %d %31s", &image.width, &image.height, mode) == 3) {
        image.mode = mode;
        unsigned word = 0;
        while (fscanf(file, "%x", &word) == 1) image.pixels.push_back(word);
    }
    fclose(file);
    DeleteFileW(dumpPath.c_str());
    return image;
}

}  // namespace viewer_test
