// The main window's extended dialog template, the menu template and the
// accelerator entries.
#include "viewer/templates.h"

#include "viewer/ids.h"

// Serialises constant tables into the byte layouts from which Windows creates the main window and
// its menu, and fills the accelerator entries. Both template builders write through a
// TemplateWriter that remembers when room ran out, so they need no check after each field; Finish
// then turns that flag into a length of 0. This id list and kMainControls hold the same controls
// in the same order and must be changed together.
const uint16_t kMainControlIds[kMainControlCount] = {
    kControlImageView,    kControlMeshView,    kControlProgress,   kControlTabs,
    kControlSubImageList, kControlSceneTree,   kControlPaletteView, kControlTextureList,
    kControlDiagnostics,  kControlSampleCount, kControlSampleLabel,
};

// Row order also sets the Tab key's order among the rows with kStyleTabStop. A row gives either a
// class ordinal or a class name, and the builder tests the ordinal first.
const MainControlTemplate kMainControls[kMainControlCount] = {
    {kControlImageView, 0, u"ImageView", kStyleBorder | kStyleTabStop, u""},
    {kControlMeshView, 0, u"MeshView", kStyleBorder | kStyleTabStop, u""},
    {kControlProgress, 0, u"msctls_progress32", kStyleBorder, u""},
    {kControlTabs, 0, u"SysTabControl32", kStyleClipSiblings | kStyleClipChildren | kStyleTabStop, u""},
    {kControlSubImageList, kClassOrdinalListBox, nullptr,
     kStyleVerticalScroll | kStyleBorder | kStyleTabStop | kListBoxNoIntegralHeight | kListBoxNotify, u""},
    {kControlSceneTree, 0, u"SysTreeView32",
     kStyleBorder | kStyleTabStop | kTreeHasButtons | kTreeHasLines | kTreeLinesAtRoot, u""},
    {kControlPaletteView, 0, u"PaletteView", kStyleBorder | kStyleTabStop, u""},
    {kControlTextureList, 0, u"SysListView32", kStyleBorder | kStyleTabStop | kListViewReport | kListViewNoLabelWrap,
     u""},
    {kControlDiagnostics, kClassOrdinalEdit, nullptr,
     kStyleVerticalScroll | kStyleBorder | kStyleTabStop | kEditMultiLine | kEditAutoVerticalScroll | kEditReadOnly,
     u""},
    {kControlSampleCount, kClassOrdinalComboBox, nullptr, kStyleVerticalScroll | kStyleTabStop | kComboDropDownList,
     u""},
    {kControlSampleLabel, kClassOrdinalStatic, nullptr, kStaticLeft, u"Antialiasing"},
};

namespace {

// The start is kept because both alignment and the final length are measured from it. Once set,
// overflowed stays set.
struct TemplateWriter {
    uint8_t* at;
    uint8_t* start;
    uint8_t* end;
    bool overflowed;
};

// Stores the low byte first, so 0x1234 becomes 34 12, and writes both bytes or neither. On
// overflow the position stays put, so later words fail as well.
void PutWord(TemplateWriter* w, uint16_t value) {
    if (w->end - w->at < 2) {
        w->overflowed = true;
        return;
    }
    w->at[0] = uint8_t(value);
    w->at[1] = uint8_t(value >> 8);
    w->at += 2;
}

void PutDword(TemplateWriter* w, uint32_t value) {
    PutWord(w, uint16_t(value));
    PutWord(w, uint16_t(value >> 16));
}

// The terminating zero is part of the format: an empty text still takes one word.
void PutText(TemplateWriter* w, const Utf16* text) {
    for (; *text; ++text) PutWord(w, uint16_t(*text));
    PutWord(w, 0);
}

// Dialog items start on 4-byte boundaries of the template.
void AlignToDword(TemplateWriter* w) {
    while (!w->overflowed && ((w->at - w->start) & 3)) PutWord(w, 0);
}

// 0 can stand for failure because a complete template is never empty.
uint32_t Finish(const TemplateWriter* w) { return w->overflowed ? 0 : uint32_t(w->at - w->start); }

// Controls are created at a dummy place; the layout moves them.
constexpr int16_t kControlX = 4, kControlY = 4, kControlSize = 128, kEditSize = 100;

// Not the byte layout itself: BuildMenuTemplate writes the fields one by one and leaves out the id
// of popups.
struct MenuItemTemplate {
    uint16_t options;
    uint16_t id;
    const Utf16* text;
};

// Top-level popups carry no id; the last item of each level carries kMenuEnd.
const MenuItemTemplate kMenuItems[] = {
    {kMenuPopup, 0, u"File"},
    {0, kCommandOpen, u"&Open \u2026\tCtrl+O"},
    {kMenuGrayed, kCommandPreviousFile, u"Previous File\tLeft"},
    {kMenuGrayed, kCommandNextFile, u"&Next File\tRight"},
    {kMenuSeparator, 0, u""},
    {kMenuEnd, kCommandExit, u"&Exit\tEsc"},
    {kMenuPopup, 0, u"Image"},
    {kMenuGrayed, kCommandPreviousImage, u"&Previous\tUp"},
    {kMenuGrayed, kCommandNextImage, u"&Next\tDown"},
    {kMenuSeparator, 0, u""},
    {kMenuGrayed, kCommandCopy, u"&Copy\tCtrl+C"},
    {kMenuGrayed | kMenuEnd, kCommandExport, u"&Export \u2026\tCtrl+S"},
    {kMenuPopup, 0, u"View"},
    {kMenuGrayed | kMenuChecked, kCommandAlpha, u"Alpha\t"},
    {kMenuSeparator, 0, u""},
    {kMenuGrayed | kMenuChecked, kCommandTextures, u"Textures\t"},
    {kMenuGrayed | kMenuChecked | kMenuEnd, kCommandLighting, u"Lighting\t"},
    {kMenuPopup | kMenuEnd, 0, u"Tools"},
    {kMenuEnd, kCommandBindExtensions, u"Bind File Extensions\t"},
};

}  // namespace

uint32_t BuildMainWindowTemplate(uint8_t* out, uint32_t capacity) {
    TemplateWriter w = {out, out, out + capacity, false};
    PutWord(&w, 1);       // version
    PutWord(&w, 0xFFFF);  // extended template
    PutDword(&w, 0);      // help id
    PutDword(&w, kExStyleAcceptFiles);
    // kStyleShellFont announces font fields, so size, weight, italic, character set and face name
    // must follow the title in that order.
    PutDword(&w, kStyleOverlappedWindow | kStyleVisible | kStyleClipChildren | kStyleShellFont);
    PutWord(&w, uint16_t(kMainControlCount));
    for (int i = 0; i < 4; ++i) PutWord(&w, uint16_t(kTemplateDefault));
    PutWord(&w, 0);  // no menu: it is attached at initialization
    PutWord(&w, 0);  // the dialog class
    PutText(&w, u"Varnok Viewer");
    PutWord(&w, 8);    // points
    PutWord(&w, 400);  // weight
    // The next two bytes bypass PutWord, so their room is tested here; the |= keeps an earlier
    // overflow.
    w.overflowed |= w.end - w.at < 2;
    if (!w.overflowed) {
        *w.at++ = 0;  // not italic
        *w.at++ = 0;  // character set
    }
    PutText(&w, u"MS Shell Dlg 2");

    for (uint32_t i = 0; i < kMainControlCount; ++i) {
        const MainControlTemplate& control = kMainControls[i];
        const int16_t size = control.id == kControlDiagnostics ? kEditSize : kControlSize;
        // The header ends at offset 94, so one zero word moves the first item to 96. Offsets count
        // from the start of out, which must itself be aligned.
        AlignToDword(&w);
        PutDword(&w, 0);  // help id
        PutDword(&w, 0);  // extended style
        PutDword(&w, kStyleChild | kStyleVisible | control.style);
        PutWord(&w, uint16_t(kControlX));
        PutWord(&w, uint16_t(kControlY));
        PutWord(&w, uint16_t(size));
        PutWord(&w, uint16_t(size));
        // The extended format takes a 32-bit id here; a single word would shift the class and all
        // that follows.
        PutDword(&w, control.id);
        if (control.classOrdinal) {
            // 0xFFFF tells the reader that an ordinal follows instead of a class name.
            PutWord(&w, 0xFFFF);
            PutWord(&w, control.classOrdinal);
        } else {
            PutText(&w, control.className);
        }
        PutText(&w, control.text);
        PutWord(&w, 0);  // no creation data
    }
    return Finish(&w);
}

// Nesting is implied by order: the items after a popup belong to it until one carries kMenuEnd,
// then the level above resumes. So Tools carries the flag for the menu bar, and its single item
// carries it again for its own list.
uint32_t BuildMenuTemplate(uint8_t* out, uint32_t capacity) {
    TemplateWriter w = {out, out, out + capacity, false};
    PutWord(&w, 0);  // version
    PutWord(&w, 0);  // items follow the header directly
    for (const MenuItemTemplate& item : kMenuItems) {
        PutWord(&w, item.options);
        // A popup has no id field in this format; writing one would be read as the start of its
        // text.
        if (!(item.options & kMenuPopup)) PutWord(&w, item.id);
        PutText(&w, item.text);
    }
    return Finish(&w);
}

// With the virtual-key flag, letters must be capitals, since a letter key's code equals its
// capital. The number of entries must match kAcceleratorCount.
void BuildAcceleratorEntries(AcceleratorEntry out[kAcceleratorCount]) {
    out[0] = {kAcceleratorVirtualKey | kAcceleratorControl, 0, 'O', kCommandOpen};
    out[1] = {kAcceleratorVirtualKey, 0, kKeyEscape, kCommandExit};
    out[2] = {kAcceleratorVirtualKey | kAcceleratorControl, 0, 'S', kCommandExport};
}
