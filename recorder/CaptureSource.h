#pragma once

#include <optional>

// Where a recording's picture comes from. An X11 session is grabbed by the
// encoder itself; a Wayland session hands its screen out only through the
// desktop's screen-cast portal, as a PipeWire stream the program passes on
// to the encoder (XWayland would show only its own windows).
class CaptureSource {
public:
    enum class Kind { X11Grab, WaylandPortal };

    // The source of this process: the override when one is set, else its
    // environment. Read at every recording's start.
    static Kind current();
    // Tests pick the source; std::nullopt returns to the environment.
    static void setOverride(std::optional<Kind> kind);
};
