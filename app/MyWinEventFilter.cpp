#include "app/MyWinEventFilter.h"

#include "app/MyGlobalShortCut.h"
#include "platform/GlobalKeyGrab.h"

MyWinEventFilter::MyWinEventFilter(MyGlobalShortCut *shortcut) : shortcut(shortcut) {}

MyWinEventFilter::~MyWinEventFilter() = default;

bool MyWinEventFilter::nativeEventFilter(const QByteArray &eventType, void *message, long *result) {
    Q_UNUSED(result);
    quint32 vk = 0;
    quint32 mods = 0;
    if (!GlobalKeyGrab::decodeKeyPress(eventType, message, &vk, &mods))
        return false;
    // Every hotkey's filter sees every press; only the owner of the key takes it.
    if (!shortcut->shortcuts.value(qMakePair(vk, mods), nullptr))
        return false;
    emit shortcut->activated();
    return true;
}
