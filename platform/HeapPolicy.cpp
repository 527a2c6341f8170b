#include "platform/HeapPolicy.h"

#include <QtGlobal>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
// The C library's own starting threshold; setting it keeps it from moving.
constexpr int kLargeBlockBytes = 128 * 1024;
} // namespace

void HeapPolicy::returnLargeBlocks() {
#if defined(__GLIBC__)
    // A threshold the user set for the C library is kept.
    if (qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_"))
        return;
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}
