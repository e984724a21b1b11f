// The in-memory templates are byte layouts read by the dialog manager and the
// menu loader: every field is checked where the platform expects it.
#include <gtest/gtest.h>

#include "viewer/ids.h"
#include "viewer/templates.h"

#include <string>
#include <vector>

namespace {

// Reads a template back the way the platform walks it.
struct Reader {
    // Held by reference, so the vector must outlive the reader and keep its size while it is read.
    const std::vector<uint8_t>& bytes;
    // Counted from the template's first byte, which is also the origin for the alignment of the
    // controls.
    size_t at = 0;

    // Reads little-endian. Past the end it records a failure, returns 0 and does not advance, so a
    // truncated template fails the test without an out-of-range read.
    uint16_t Word() {
        EXPECT_LE(at + 2, bytes.size());
        if (at + 2 > bytes.size()) return 0;
        const uint16_t value = uint16_t(bytes[at] | bytes[at + 1] << 8);
        at += 2;
        return value;
    }
    uint32_t Dword() {
        // The low half is read in its own statement because the operands of | have no fixed order
        // of evaluation, and each read moves the position.
        const uint32_t low = Word();
        return low | uint32_t(Word()) << 16;
    }
    uint8_t Byte() {
        EXPECT_LT(at, bytes.size());
        return at < bytes.size() ? bytes[at++] : 0;
    }
    std::u16string Text() {
        std::u16string text;
        // The terminator is consumed but not returned, so an empty text takes one zero word. A
        // single odd byte at the end also stops the loop, since Word then returns 0.
        while (at < bytes.size()) {
            const uint16_t unit = Word();
            if (!unit) break;
            text += char16_t(unit);
        }
        return text;
    }
    // An ordinal (0xFFFF, value) or a text.
    std::u16string TextOrOrdinal(uint16_t* ordinal) {
        *ordinal = 0;
        // The marker is only peeked at, with the bounds checked first; if it is not 0xFFFF, Text
        // must still see this word as its first character.
        if (at + 2 <= bytes.size() && bytes[at] == 0xFF && bytes[at + 1] == 0xFF) {
            Word();
            *ordinal = Word();
            return u"";
        }
        return Text();
    }
    // Rounds up to a multiple of four and leaves aligned positions alone: 26 becomes 28, and 28
    // stays 28.
    void AlignDword() { at = (at + 3) & ~size_t(3); }
};

std::vector<uint8_t> MainWindowTemplate() {
    std::vector<uint8_t> bytes(kMainWindowTemplateCapacity);
    const uint32_t length = BuildMainWindowTemplate(bytes.data(), uint32_t(bytes.size()));
    EXPECT_GT(length, 0u);
    // Trimming to the returned length lets later tests compare the reader's end position with the
    // vector's size and so notice surplus bytes.
    bytes.resize(length);
    return bytes;
}

TEST(MainWindowTemplate, HeaderIsAnExtendedTemplateWithTheShellFont) {
    const std::vector<uint8_t> bytes = MainWindowTemplate();
    Reader r{bytes};
    EXPECT_EQ(r.Word(), 1);       // version
    EXPECT_EQ(r.Word(), 0xFFFF);  // signature of the extended template
    EXPECT_EQ(r.Dword(), 0u);     // help id
    EXPECT_EQ(r.Dword(), 0x10u);  // accepts dropped files
    // Caption, system menu, sizing border, minimize and maximize boxes; visible,
    // clips children; DS_SETFONT | DS_FIXEDSYS.
    EXPECT_EQ(r.Dword(), 0x00CF0000u | 0x10000000u | 0x02000000u | 0x48u);
    EXPECT_EQ(r.Word(), 11);  // controls
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.Word(), 0x8000) << "position/size " << i;  // system default
    // Each TextOrOrdinal call resets this, so empty text together with ordinal 0 means a single
    // zero word and not a numbered resource.
    uint16_t ordinal;
    EXPECT_EQ(r.TextOrOrdinal(&ordinal), u"");  // no menu
    EXPECT_EQ(ordinal, 0);
    EXPECT_EQ(r.TextOrOrdinal(&ordinal), u"");  // the dialog class
    EXPECT_EQ(ordinal, 0);
    EXPECT_EQ(r.Text(), u"Varnok Viewer");
    EXPECT_EQ(r.Word(), 8);    // points
    EXPECT_EQ(r.Word(), 400);  // weight
    EXPECT_EQ(r.Byte(), 0);    // italic
    EXPECT_EQ(r.Byte(), 0);    // character set
    EXPECT_EQ(r.Text(), u"MS Shell Dlg 2");
}

// A control's class is either an ordinal or a name. With an ordinal className is empty, because
// the reader returns no text for that form; with a name classOrdinal is 0.
struct ExpectedControl {
    uint32_t id;
    uint16_t classOrdinal;
    const char16_t* className;
    uint32_t style;  // complete, with child and visible
    // Width and height share this value; the test compares both with it.
    int16_t size;
    const char16_t* text;
};

constexpr uint32_t kChildVisible = 0x50000000, kBorder = 0x00800000, kTabStop = 0x00010000, kVScroll = 0x00200000;

// Rows stand in creation order, and the id table is compared with them index by index, so a
// control added or moved in the template must move here too.
const ExpectedControl kExpectedControls[] = {
    {16, 0, u"ImageView", kChildVisible | kBorder | kTabStop, 128, u""},
    {17, 0, u"MeshView", kChildVisible | kBorder | kTabStop, 128, u""},
    {18, 0, u"msctls_progress32", kChildVisible | kBorder, 128, u""},
    {25, 0, u"SysTabControl32", kChildVisible | 0x04000000 | 0x02000000 | kTabStop, 128, u""},
    {20, 0x83, u"", kChildVisible | kVScroll | kBorder | kTabStop | 0x100 | 0x1, 128, u""},
    {21, 0, u"SysTreeView32", kChildVisible | kBorder | kTabStop | 0x1 | 0x2 | 0x4, 128, u""},
    {23, 0, u"PaletteView", kChildVisible | kBorder | kTabStop, 128, u""},
    {24, 0, u"SysListView32", kChildVisible | kBorder | kTabStop | 0x1 | 0x80, 128, u""},
    {19, 0x81, u"", kChildVisible | kVScroll | kBorder | kTabStop | 0x4 | 0x40 | 0x800, 100, u""},
    {26, 0x85, u"", kChildVisible | kVScroll | kTabStop | 0x3, 128, u""},
    {27, 0x82, u"", kChildVisible, 128, u"Antialiasing"},
};

TEST(MainWindowTemplate, ControlsInCreationOrderFieldByField) {
    const std::vector<uint8_t> bytes = MainWindowTemplate();
    Reader r{bytes};
    // Skips the fixed part of the header: 2 + 2 + 4 + 4 + 4 bytes up to the style, 2 for the
    // control count and 8 for position and size, 26 in all.
    r.at = 26;
    r.Text();  // menu
    r.Text();  // class
    r.Text();  // caption
    r.at += 6;  // points, weight, italic, character set
    r.Text();  // font
    for (const ExpectedControl& expected : kExpectedControls) {
        SCOPED_TRACE(expected.id);
        // Padding comes before each control, not after the last one, so the final size check needs
        // no alignment.
        r.AlignDword();
        EXPECT_EQ(r.at % 4, 0u);
        EXPECT_EQ(r.Dword(), 0u);  // help id
        EXPECT_EQ(r.Dword(), 0u);  // extended style
        EXPECT_EQ(r.Dword(), expected.style);
        EXPECT_EQ(int16_t(r.Word()), 4);  // x
        EXPECT_EQ(int16_t(r.Word()), 4);  // y
        EXPECT_EQ(int16_t(r.Word()), expected.size);
        EXPECT_EQ(int16_t(r.Word()), expected.size);
        EXPECT_EQ(r.Dword(), expected.id);
        uint16_t ordinal;
        EXPECT_EQ(r.TextOrOrdinal(&ordinal), expected.className);
        EXPECT_EQ(ordinal, expected.classOrdinal);
        EXPECT_EQ(r.TextOrOrdinal(&ordinal), expected.text);
        EXPECT_EQ(ordinal, 0);
        // Zero means that no creation data follows, so the next control starts at the next
        // four-byte boundary.
        EXPECT_EQ(r.Word(), 0);  // creation data size
    }
    EXPECT_EQ(r.at, bytes.size());
}

TEST(MainWindowTemplate, ControlIdTableFollowsTheTemplate) {
    // The count must not exceed the rows of the expected table, which this loop indexes without a
    // further check.
    for (uint32_t i = 0; i < kMainControlCount; ++i) EXPECT_EQ(kMainControlIds[i], kExpectedControls[i].id) << i;
}

TEST(Templates, TooSmallBuffersGiveZeroAndStayInside) {
    const std::vector<uint8_t> full = MainWindowTemplate();
    std::vector<uint8_t> menu(kMenuTemplateCapacity);
    const uint32_t menuLength = BuildMenuTemplate(menu.data(), uint32_t(menu.size()));
    ASSERT_GT(menuLength, 0u);
    // The sizes stop the builder at different places: before anything fits, one byte short of the
    // 26-byte fixed header, and one byte short of the whole template.
    for (uint32_t capacity : {0u, 1u, 2u, 25u, uint32_t(full.size() - 1)}) {
        // Eight guard bytes follow the stated capacity; the pattern shows a write past it. They
        // also keep data() pointing at real storage when the capacity is 0.
        std::vector<uint8_t> bytes(capacity + 8, 0xCD);
        EXPECT_EQ(BuildMainWindowTemplate(bytes.data(), capacity), 0u) << capacity;
        for (size_t i = capacity; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xCD) << capacity << " wrote at " << i;
    }
    // Three is one byte short of the menu's two header words, and the last size lacks only the
    // final byte.
    for (uint32_t capacity : {0u, 3u, menuLength - 1}) {
        std::vector<uint8_t> bytes(capacity + 8, 0xCD);
        EXPECT_EQ(BuildMenuTemplate(bytes.data(), capacity), 0u) << capacity;
        for (size_t i = capacity; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xCD) << capacity << " wrote at " << i;
    }
    // A buffer of exactly the needed size must succeed, which catches a bounds check that is off
    // by one.
    std::vector<uint8_t> exact(full.size());
    EXPECT_EQ(BuildMainWindowTemplate(exact.data(), uint32_t(exact.size())), full.size());
    EXPECT_EQ(exact, full);
}

// A popup entry has no id word in the template, so the id of 0 in popup rows is not compared.
struct ExpectedMenuItem {
    int level;  // 0: a top-level popup
    uint16_t options;
    uint16_t id;
    const char16_t* text;
};

constexpr uint16_t kGrayed = 0x1, kChecked = 0x8, kPopup = 0x10, kEnd = 0x80, kSeparator = 0x800;

const ExpectedMenuItem kExpectedMenu[] = {
    {0, kPopup, 0, u"File"},
    {1, 0, 16640, u"&Open \u2026\tCtrl+O"},
    {1, kGrayed, 16643, u"Previous File\tLeft"},
    {1, kGrayed, 16642, u"&Next File\tRight"},
    {1, kSeparator, 0, u""},
    {1, kEnd, 16641, u"&Exit\tEsc"},
    {0, kPopup, 0, u"Image"},
    {1, kGrayed, 16644, u"&Previous\tUp"},
    {1, kGrayed, 16645, u"&Next\tDown"},
    {1, kSeparator, 0, u""},
    {1, kGrayed, 16646, u"&Copy\tCtrl+C"},
    {1, kGrayed | kEnd, 16647, u"&Export \u2026\tCtrl+S"},
    {0, kPopup, 0, u"View"},
    {1, kGrayed | kChecked, 16648, u"Alpha\t"},
    {1, kSeparator, 0, u""},
    {1, kGrayed | kChecked, 16649, u"Textures\t"},
    {1, kGrayed | kChecked | kEnd, 16650, u"Lighting\t"},
    {0, kPopup | kEnd, 0, u"Tools"},
    {1, kEnd, 16651, u"Bind File Extensions\t"},
};

TEST(MenuTemplate, ItemsFieldByField) {
    std::vector<uint8_t> bytes(kMenuTemplateCapacity);
    // The template is built into the full buffer before resize runs, and resize then only cuts off
    // the unused tail.
    bytes.resize(BuildMenuTemplate(bytes.data(), uint32_t(bytes.size())));
    Reader r{bytes};
    EXPECT_EQ(r.Word(), 0);  // version
    EXPECT_EQ(r.Word(), 0);  // header size beyond itself
    for (const ExpectedMenuItem& expected : kExpectedMenu) {
        SCOPED_TRACE(std::string(expected.text, expected.text + std::char_traits<char16_t>::length(expected.text))
                         .c_str());
        const uint16_t options = r.Word();
        EXPECT_EQ(options, expected.options);
        // Reading an id for a popup would swallow the first character of its text and shift
        // everything after it.
        if (!(options & kPopup)) {
            EXPECT_EQ(r.Word(), expected.id);
        }
        EXPECT_EQ(r.Text(), expected.text);
    }
    EXPECT_EQ(r.at, bytes.size());
}

// The loader ends each level at the first item with kEnd: the structure must close exactly.
TEST(MenuTemplate, EveryLevelEndsOnce) {
    std::vector<uint8_t> bytes(kMenuTemplateCapacity);
    bytes.resize(BuildMenuTemplate(bytes.data(), uint32_t(bytes.size())));
    Reader r{bytes};
    r.at = 4;
    // One entry for each level being walked; false means that its last item has been seen but that
    // item's children are still being read.
    std::vector<bool> open = {true};  // the menu bar
    int items = 0;
    // A level that closes too early leaves bytes unread, and a missing end flag leaves a level
    // open; the checks after the loop tell these apart.
    while (!open.empty() && r.at < bytes.size()) {
        const uint16_t options = r.Word();
        if (!(options & kPopup)) r.Word();
        r.Text();
        ++items;
        if (options & kPopup) {
            // The children of a last popup follow it, so its level can only be marked here. For
            // Tools the bar turns false, its one child ends the inner level, and the loop below
            // then removes the bar too.
            if (options & kEnd) open.back() = false;
            open.push_back(true);
            continue;
        }
        if (options & kEnd) {
            open.pop_back();
            while (!open.empty() && !open.back()) open.pop_back();
        }
    }
    EXPECT_TRUE(open.empty());
    EXPECT_EQ(r.at, bytes.size());
    // File and Image have 6 entries each with their popups, View has 5 and Tools 2, which makes
    // 19.
    EXPECT_EQ(items, 19);
}

TEST(AcceleratorTemplate, ThreeVirtualKeyEntriesByteByByte) {
    AcceleratorEntry entries[kAcceleratorCount];
    BuildAcceleratorEntries(entries);
    // Looking at raw bytes also checks the padding and byte order, which comparing members would
    // miss.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(entries);
    // flags (virtual key 0x01, control 0x08), padding, key (little-endian), command.
    const uint8_t expected[] = {
        0x09, 0, 'O', 0, 0x00, 0x41,  // Ctrl+O: 16640
        0x01, 0, 0x1B, 0, 0x01, 0x41, // Esc: 16641
        0x09, 0, 'S', 0, 0x07, 0x41,  // Ctrl+S: 16647
    };
    // The loop below takes its bound from the expected array, so equal sizes keep it inside the
    // entries.
    static_assert(sizeof(entries) == sizeof(expected), "three 6-byte entries");
    for (size_t i = 0; i < sizeof(expected); ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
}

}  // namespace
