// The main window, its menu and its accelerators are built from in-memory
// templates (the program has no dialog, menu or accelerator resources). The
// builders are byte layouts only, so they carry the window system's values
// themselves; the Windows side checks them against the system headers.
#pragma once

#include "foundation/types.h"

// Window and control style bits used by the templates.
enum : uint32_t {
    kStyleChild = 0x40000000,
    kStyleVisible = 0x10000000,
    kStyleClipSiblings = 0x04000000,
    kStyleClipChildren = 0x02000000,
    kStyleCaption = 0x00C00000,
    kStyleBorder = 0x00800000,
    kStyleVerticalScroll = 0x00200000,
    kStyleSystemMenu = 0x00080000,
    kStyleSizingBorder = 0x00040000,
    kStyleMinimizeBox = 0x00020000,
    kStyleMaximizeBox = 0x00010000,
    kStyleTabStop = 0x00010000,
    kStyleOverlappedWindow =
        kStyleCaption | kStyleSystemMenu | kStyleSizingBorder | kStyleMinimizeBox | kStyleMaximizeBox,
    kStyleShellFont = 0x48,  // the template names a font, and it is the shell's dialog font
    kExStyleAcceptFiles = 0x10,

    kListBoxNotify = 0x1,
    kListBoxNoIntegralHeight = 0x100,
    kTreeHasButtons = 0x1,
    kTreeHasLines = 0x2,
    kTreeLinesAtRoot = 0x4,
    kListViewReport = 0x1,
    kListViewNoLabelWrap = 0x80,
    kEditMultiLine = 0x4,
    kEditAutoVerticalScroll = 0x40,
    kEditReadOnly = 0x800,
    kComboDropDownList = 0x3,
    kStaticLeft = 0x0,
};

// Class ordinals of the predefined dialog control classes.
enum : uint16_t {
    kClassOrdinalEdit = 0x0081,
    kClassOrdinalStatic = 0x0082,
    kClassOrdinalListBox = 0x0083,
    kClassOrdinalComboBox = 0x0085,
};

// The dialog manager reads 0x8000 in a template's position or size as "the
// system's default".
constexpr int16_t kTemplateDefault = int16_t(-32768);

struct MainControlTemplate {
    uint16_t id;
    uint16_t classOrdinal;    // 0: the class is named
    const Utf16* className;   // null when classOrdinal is set
    uint32_t style;           // beyond child and visible
    const Utf16* text;
};
extern const MainControlTemplate kMainControls[];  // kMainControlCount entries, creation order

// Menu item option bits of the standard menu template.
enum : uint16_t {
    kMenuGrayed = 0x0001,
    kMenuChecked = 0x0008,
    kMenuPopup = 0x0010,
    kMenuEnd = 0x0080,
    kMenuSeparator = 0x0800,
};

// Accelerator flags and keys.
enum : uint8_t {
    kAcceleratorVirtualKey = 0x01,
    kAcceleratorControl = 0x08,
};
enum : uint16_t {
    kKeyEscape = 0x1B,
};

// One entry as the accelerator-table creation call takes it: a flag byte, a
// padding byte, the key and the command.
struct AcceleratorEntry {
    uint8_t flags;
    uint8_t padding;
    uint16_t key;
    uint16_t command;
};
static_assert(sizeof(AcceleratorEntry) == 6, "accelerator entries are 6 bytes");
constexpr uint32_t kAcceleratorCount = 3;

// Room that is always enough for the templates below. The dialog template must
// start on a 4-byte boundary, the menu template on a 2-byte one.
constexpr uint32_t kMainWindowTemplateCapacity = 2048;
constexpr uint32_t kMenuTemplateCapacity = 1024;

// Each writes its template to out and gives the number of bytes, or 0 when
// capacity is too small.
uint32_t BuildMainWindowTemplate(uint8_t* out, uint32_t capacity);
uint32_t BuildMenuTemplate(uint8_t* out, uint32_t capacity);
void BuildAcceleratorEntries(AcceleratorEntry out[kAcceleratorCount]);
