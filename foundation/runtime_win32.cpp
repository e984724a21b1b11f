// What the C runtime would otherwise provide to the Windows deliverables: the
// walk over the static initializers and the compiler's implicit byte calls.
#include "foundation/runtime_win32.h"

#include "foundation/bytes.h"

typedef void (*Initializer)();

// Provided by the linker: entry 0 is -1, then the initializers, then 0.
extern "C" Initializer __CTOR_LIST__[];

void RunStaticInitializers() {
    for (Initializer* at = __CTOR_LIST__ + 1; *at; ++at) (*at)();
}

extern "C" {
void* memcpy(void* destination, const void* source, size_t count) {
    CopyBytes(destination, source, count);
    return destination;
}
void* memmove(void* destination, const void* source, size_t count) {
    MoveBytes(destination, source, count);
    return destination;
}
void* memset(void* destination, int value, size_t count) {
    FillBytes(destination, uint8_t(value), count);
    return destination;
}
int memcmp(const void* a, const void* b, size_t count) { return CompareBytes(a, b, count); }
// The compiler turns some counting loops into calls to it.
size_t strlen(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Called only if a pure virtual function is reached, which is a program fault.
void __cxa_pure_virtual() { __builtin_trap(); }
}
