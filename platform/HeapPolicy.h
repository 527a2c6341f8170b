#pragma once

// How the C library's heap gives memory back to the system.
class HeapPolicy {
public:
    // Large blocks (pictures of the screen) go straight back to the system
    // when freed. By default the C library raises its threshold for that
    // after the first such block is freed and keeps the later ones in its
    // heap: the region overlay's full-screen pictures then stay resident
    // for the whole recording (about 15 MB at 1280x720). A threshold the
    // user set for the C library is kept.
    static void returnLargeBlocks();
};
