// The icon and cursor reader: the directory and a device-independent bitmap
// per entry (PNG entries are recognised and never read as bitmaps). An entry
// without alpha of its own takes its transparency from the AND mask that
// follows its colour rows.
#pragma once

#include "image/bmp.h"

struct IconEntry {
    uint8_t isPng;
    uint32_t byteCount;
    const uint8_t* data;
    BmpImage bitmap;     // parsed when isPng is 0
    const uint8_t* mask;  // 1-bit rows in the colour rows' order; null: none to apply
};

struct IconFile {
    uint8_t isCursor;
    uint32_t entryCount;
    IconEntry* entries;  // owned
};

bool ParseIconFile(IconFile* icon, const uint8_t* first, const uint8_t* end, const DiagnosticSink* sink);
void ReleaseIconFile(IconFile* icon);
// Decodes a bitmap entry into width x height pixels (bottom-up); false for PNG entries.
bool DecodeIconEntry(const IconEntry& entry, uint32_t* destination, const DiagnosticSink* sink);

enum : uint32_t {
    kIconEndInHeader = 0x80000300,
    kIconEndInDirectory = 0x80000301,
    kIconReservedNotZero = 0x80000303,
    kIconHotspotOutside = 0x80000304,
    kIconBadPlanes = 0x80000305,
    kIconBadBitCount = 0x80000306,
    kIconBadDataOffset = 0x80000307,
    kIconBadDataSize = 0x80000308,
    kIconNoEntries = 0x8000030A,
};
