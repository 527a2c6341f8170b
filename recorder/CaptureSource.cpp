/*
 * Chooses the capture source from a process-wide override when one is set, else from whether the
 * session runs under Wayland.
 */
#include "recorder/CaptureSource.h"

#include "platform/DisplaySession.h"

namespace {
// A function-local static, so the slot exists on the first call from anywhere.
std::optional<CaptureSource::Kind> &overridden() {
    static std::optional<CaptureSource::Kind> kind;
    return kind;
}
} // namespace

CaptureSource::Kind CaptureSource::current() {
    if (overridden())
        return *overridden();
    return DisplaySession::isWayland() ? Kind::WaylandPortal : Kind::X11Grab;
}

void CaptureSource::setOverride(std::optional<Kind> kind) {
    overridden() = kind;
}
