// Awkward paths handed to the mesh server's file path, as the shell may hand
// them over: longer than the classic 260-unit limit, with characters outside
// the ANSI page, a folder instead of a file, a file deleted between
// Initialize and GetThumbnail, a file held open for writing. Each one draws a
// thumbnail or is refused with the system's reason; none crashes or hangs.
#include "tests/thumbnails/server_support.h"
#include "tests/win/long_paths.h"

#include <shlwapi.h>

namespace {

using namespace server_support;

const std::string kModel =
    "solid part\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
    "  endloop\n endfacet\nendsolid part\n";

// Initialize and GetThumbnail with one provider; gives GetThumbnail's answer,
// or Initialize's when that failed. `between` runs after Initialize.
template <typename Between>
HRESULT DrawAfter(const std::wstring& path, Between between) {
    IInitializeWithFile* init = MeshServer().Create<IInitializeWithFile>(kIidInitializeWithFile);
    if (!init) return E_UNEXPECTED;
    const HRESULT initialized = init->Initialize(path.c_str(), STGM_READ);
    IThumbnailProvider* provider = nullptr;
    init->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&provider));
    init->Release();
    if (!provider) return E_UNEXPECTED;
    between();
    const server_support::Thumbnail t = Draw(provider, 32);
    EXPECT_EQ(provider->Release(), 0u);
    return FAILED(initialized) ? initialized : t.result;
}

HRESULT DrawPath(const std::wstring& path) {
    return DrawAfter(path, [] {});
}

TEST(PathCases, LongAndNonAnsiNamesDraw) {
    ASSERT_TRUE(MeshServer().Loaded());
    Folder folder;
    std::filesystem::path deep = folder.path;
    for (int i = 0; deep.wstring().size() < 300; ++i) deep /= std::wstring(40, wchar_t(L'a' + i));
    std::filesystem::create_directories(deep);
    const std::filesystem::path longPath = deep / L"part.stl";
    std::ofstream(longPath, std::ios::binary) << kModel;
    ASSERT_GT(longPath.wstring().size(), 300u);
    EXPECT_EQ(DrawPath(longPath.wstring()), S_OK) << "a path of " << longPath.wstring().size() << " units";
    long_paths::RemoveLongChain(deep, folder.path);

    const std::wstring unicodeName = folder.Write("x.stl", kModel);
    const std::filesystem::path renamed = folder.path / L"\u043c\u043e\u0434\u0435\u043b\u044c-\u00fc-\u65e5\u672c.stl";
    std::filesystem::rename(unicodeName, renamed);
    EXPECT_EQ(DrawPath(renamed.wstring()), S_OK);
}

TEST(PathCases, FoldersDeletedAndBusyFilesAreRefusedOrDrawn) {
    ASSERT_TRUE(MeshServer().Loaded());
    Folder folder;
    EXPECT_TRUE(FAILED(DrawPath(folder.path.wstring()))) << "a folder is no model";

    // Deleted after Initialize: the document was read at Initialize and the
    // view stays mapped (the name goes with the last handle), so the
    // thumbnail is drawn.
    const std::wstring doomed = folder.Write("doomed.stl", kModel);
    const HRESULT deleted = DrawAfter(doomed, [&] {
        EXPECT_TRUE(DeleteFileW(doomed.c_str())) << "error " << GetLastError();
    });
    EXPECT_EQ(deleted, S_OK) << std::hex << deleted;
    EXPECT_EQ(GetFileAttributesW(doomed.c_str()), INVALID_FILE_ATTRIBUTES) << "the file outlived the provider";

    // Held open by a writer: the server maps files sharing reading and deleting
    // only, so it cannot open this one, and says why as the system's own file
    // stream does for a reader that keeps writers out.
    const std::wstring busy = folder.Write("busy.stl", kModel);
    HANDLE writer = CreateFileW(busy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    IStream* stream = nullptr;
    const HRESULT shellAnswer =
        SHCreateStreamOnFileEx(busy.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr,
                               &stream);
    if (stream) stream->Release();
    EXPECT_EQ(shellAnswer, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)) << std::hex << shellAnswer;
    const HRESULT refused = DrawPath(busy);
    EXPECT_EQ(refused, shellAnswer) << std::hex << refused;
    CloseHandle(writer);
    EXPECT_EQ(DrawPath(busy), S_OK) << "drawn once the writer is gone";
}

}  // namespace
