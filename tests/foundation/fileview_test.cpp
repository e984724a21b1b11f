#include "foundation/fileview.h"

#include "tests/foundation/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

TEST(OpenFileView, MapsTheWholeFile) {
    struct Case {
        std::string bytes;
        std::u16string name;
    };
    const Case cases[] = {
        {"hello, world", u"plain.bin"},
        {std::string(70000, '\x5A') + "end", u"large.bin"},
        {std::string("\x00\x01\x02", 3), u"\u00e9t\u00e9 \u043f\u0440\u0438.bin"},  // a name outside ASCII
    };
    for (const Case& c : cases) {
        TemporaryFile file(c.bytes, c.name);
        RecordingSink recorder;
        FileView view = {nullptr, 0};
        ASSERT_TRUE(OpenFileView(&view, AsUtf16(file.Utf16Path()), &recorder.sink));
        EXPECT_TRUE(recorder.reports.empty());
        ASSERT_EQ(view.size, c.bytes.size());
        ASSERT_NE(view.data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data), view.size), c.bytes);
        CloseFileView(&view);
        EXPECT_EQ(view.data, nullptr);
    }
}

// Pages of a view that are let go come back from the file where they are read
// again, inside a range that starts and ends off the page bounds and over the
// whole view.
TEST(OpenFileView, PagesLetGoReadBackFromTheFile) {
    std::string bytes(5 * 65536 + 123, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 4096);
    TemporaryFile file(bytes);
    FileView view = {nullptr, 0};
    ASSERT_TRUE(OpenFileView(&view, AsUtf16(file.Utf16Path()), nullptr));
    ASSERT_EQ(view.size, bytes.size());
    auto same = [&] { return std::string(reinterpret_cast<const char*>(view.data), view.size) == bytes; };
    EXPECT_TRUE(same());
    PlatformReleaseViewPages(view.data + 1000, 70000);
    EXPECT_TRUE(same());
    PlatformReleaseViewPages(view.data, view.size);
    EXPECT_TRUE(same());
    CloseFileView(&view);
}

TEST(OpenFileView, EmptyFileIsASuccessfulEmptyView) {
    TemporaryFile file("");
    RecordingSink recorder;
    FileView view = {reinterpret_cast<const uint8_t*>(1), 99};
    ASSERT_TRUE(OpenFileView(&view, AsUtf16(file.Utf16Path()), &recorder.sink));
    EXPECT_EQ(view.data, nullptr);
    EXPECT_EQ(view.size, 0u);
    EXPECT_TRUE(recorder.reports.empty());
    CloseFileView(&view);
}

TEST(OpenFileView, UnopenablePathsReportTheSystemError) {
    TemporaryFile file("x");
    const std::u16string missing = (file.folder / "missing.bin").u16string();
    const std::u16string folder = file.folder.u16string();
    for (const std::u16string& path : {missing, folder}) {
        RecordingSink recorder;
        const uint8_t marker = 0;
        FileView view = {&marker, 1234};
        EXPECT_FALSE(OpenFileView(&view, AsUtf16(path), &recorder.sink));
        ASSERT_EQ(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports[0].code, 0x80000B00u);
        EXPECT_NE(recorder.reports[0].argument, 0u);
        // The out record is left alone.
        EXPECT_EQ(view.data, &marker);
        EXPECT_EQ(view.size, 1234u);
    }
    // A missing file is error 2 both as ERROR_FILE_NOT_FOUND and as ENOENT.
    RecordingSink recorder;
    FileView view = {nullptr, 0};
    EXPECT_FALSE(OpenFileView(&view, AsUtf16(missing), &recorder.sink));
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].argument, 2u);
    // Without a sink nothing is reported and nothing breaks.
    EXPECT_FALSE(OpenFileView(&view, AsUtf16(missing), nullptr));
}

TEST(OpenFileForReading, FileStaysReadableAfterTheViewIsOpen) {
    TemporaryFile file("abc");
    FileView first = {nullptr, 0}, second = {nullptr, 0};
    ASSERT_TRUE(OpenFileView(&first, AsUtf16(file.Utf16Path()), nullptr));
    // No handle is kept open in a way that blocks other readers.
    ASSERT_TRUE(OpenFileView(&second, AsUtf16(file.Utf16Path()), nullptr));
    EXPECT_EQ(first.data[2], 'c');
    EXPECT_EQ(second.data[0], 'a');
    CloseFileView(&first);
    CloseFileView(&second);
}

TEST(OpenFileView, PathsLongerThanTheClassicLimitOpen) {
    TemporaryFile base("");
    std::filesystem::path folder = base.folder;
    for (int i = 0; folder.u16string().size() < 300; ++i) folder /= std::string(40, char('a' + i));
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "long.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << "far away";
    }
    ASSERT_GT(path.u16string().size(), 300u);
    RecordingSink recorder;
    FileView view = {nullptr, 0};
    ASSERT_TRUE(OpenFileView(&view, AsUtf16(path.u16string()), &recorder.sink));
    EXPECT_TRUE(recorder.reports.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data), view.size), "far away");
    CloseFileView(&view);
#ifdef _WIN32
    // The C runtime's removal does not take paths this long: the chain goes
    // innermost first through the extended form.
    DeleteFileW((L"\\\\?\\" + path.wstring()).c_str());
    for (std::filesystem::path at = folder; at != base.folder; at = at.parent_path()) {
        RemoveDirectoryW((L"\\\\?\\" + at.wstring()).c_str());
    }
#endif
}

TEST(OpenFileView, FileDeletedWhileItsViewIsOpenStaysReadable) {
    TemporaryFile file(std::string(5000, 'q') + "tail");
    FileView view = {nullptr, 0};
    ASSERT_TRUE(OpenFileView(&view, AsUtf16(file.Utf16Path()), nullptr));
    // Deleting may succeed (the view keeps the data) or be refused while the file is mapped.
    std::error_code ignored;
    std::filesystem::remove(file.path, ignored);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data) + 5000, 4), "tail");
    CloseFileView(&view);
}

TEST(OpenFileView, FileHeldOpenForWritingByAnotherParty) {
    TemporaryFile file("being written");
    RecordingSink recorder;
    FileView view = {nullptr, 0};
#ifdef _WIN32
    // The view shares reading and deleting, not writing: the open is refused
    // with the system's sharing-violation error, which the catalogue turns into its text.
    HANDLE writer = CreateFileW(file.path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(OpenFileView(&view, AsUtf16(file.Utf16Path()), &recorder.sink));
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, 0x80000B00u);
    EXPECT_EQ(recorder.reports[0].argument, uint64_t(ERROR_SHARING_VIOLATION));
    CloseHandle(writer);
#else
    // Linux has no sharing modes: the file loads as it stands.
    std::ofstream writer(file.path, std::ios::binary | std::ios::app);
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(OpenFileView(&view, AsUtf16(file.Utf16Path()), &recorder.sink));
    EXPECT_TRUE(recorder.reports.empty());
    EXPECT_EQ(view.size, 13u);
    CloseFileView(&view);
#endif
}

}  // namespace
