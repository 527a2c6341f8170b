// A mouse for the headless Wayland desktop, which has none: a virtual
// pointer of the compositor (wlroots' virtual-pointer protocol) that moves,
// presses and releases the left button as the arguments say, in order:
//   wayland_pointer WIDTH HEIGHT [at X Y | press | release | wait MS]...
// X and Y are in the desktop's logical pixels, WIDTH x HEIGHT its size. The
// pointer exists while the program runs: a drag is one run.
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/input-event-codes.h>
#include <thread>

namespace {
// The protocol's requests by number, as the compositor knows them; only
// these are sent. No header for it comes with Debian's Wayland packages.
const wl_message PointerRequests[] = {
    {"motion", "uff", nullptr}, {"motion_absolute", "uuuuu", nullptr},
    {"button", "uuu", nullptr}, {"axis", "uuf", nullptr},
    {"frame", "", nullptr},
};
const wl_interface PointerInterface = {"zwlr_virtual_pointer_v1", 1, 5,
                                       PointerRequests,           0, nullptr};
const wl_interface *CreateTypes[] = {&wl_seat_interface, &PointerInterface};
const wl_message ManagerRequests[] = {{"create_virtual_pointer", "?on", CreateTypes}};
const wl_interface ManagerInterface = {
    "zwlr_virtual_pointer_manager_v1", 1, 1, ManagerRequests, 0, nullptr};

enum Request : uint32_t { MotionAbsolute = 1, Button = 2, Frame = 4 };
constexpr uint32_t Pressed = 1;
constexpr uint32_t Released = 0;

struct Globals {
    wl_proxy *manager = nullptr;
    wl_seat *seat = nullptr;
};

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
    auto *g = static_cast<Globals *>(data);
    if (std::strcmp(interface, ManagerInterface.name) == 0)
        g->manager =
            static_cast<wl_proxy *>(wl_registry_bind(registry, name, &ManagerInterface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
        g->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

void onGlobalRemove(void *, wl_registry *, uint32_t) {}

uint32_t now() {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT [at X Y | press | release | wait MS]...\n",
                     argv[0]);
        return 2;
    }
    const uint32_t width = uint32_t(std::atoi(argv[1]));
    const uint32_t height = uint32_t(std::atoi(argv[2]));
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wayland_pointer: no Wayland display\n");
        return 1;
    }
    Globals globals;
    const wl_registry_listener listener = {onGlobal, onGlobalRemove};
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.manager) {
        std::fprintf(stderr, "wayland_pointer: the compositor offers no virtual pointer\n");
        return 1;
    }
    wl_proxy *pointer =
        wl_proxy_marshal_constructor(globals.manager, 0, &PointerInterface, globals.seat, nullptr);
    // The compositor announces the new device to the programs, which then
    // ask for its events: a press before that would reach nobody.
    wl_display_roundtrip(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "at") == 0 && i + 2 < argc) {
            const uint32_t x = uint32_t(std::atoi(argv[i + 1]));
            const uint32_t y = uint32_t(std::atoi(argv[i + 2]));
            i += 2;
            wl_proxy_marshal(pointer, MotionAbsolute, now(), x, y, width, height);
        } else if (std::strcmp(argv[i], "press") == 0 || std::strcmp(argv[i], "release") == 0) {
            wl_proxy_marshal(pointer, Button, now(), uint32_t(BTN_LEFT),
                             argv[i][0] == 'p' ? Pressed : Released);
        } else if (std::strcmp(argv[i], "wait") == 0 && i + 1 < argc) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++i])));
            continue;
        } else {
            std::fprintf(stderr, "wayland_pointer: cannot read \"%s\"\n", argv[i]);
            return 2;
        }
        wl_proxy_marshal(pointer, Frame);
        wl_display_roundtrip(display);
    }
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
