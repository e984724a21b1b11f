// Clean-up of folders nested past the classic 260-unit path limit, for the
// tests that hand such paths to the viewer and the thumbnail servers.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace long_paths {

// The deep folders of a long path: removed innermost first through the
// extended form, which the C runtime's own removal does not use.
inline void RemoveLongChain(const std::filesystem::path& deepest, const std::filesystem::path& base) {
    for (std::filesystem::path at = deepest; at != base && at.has_relative_path(); at = at.parent_path()) {
        const std::wstring extended = L"\\\\?\\" + at.wstring();
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((extended + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileW((extended + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(extended.c_str());
    }
}

}  // namespace long_paths
