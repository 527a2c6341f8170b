#include "app/MyWinEventFilter.h"

#include "app/MyGlobalShortCut.h"
#include "platform/GlobalKeyGrab.h"

MyWinEventFilter::MyWinEventFilter(MyGlobalShortCut *shortcut) : shortcut(shortcut) {}

MyWinEventFilter::~MyWinEventFilter() = default;

bool MyWinEventFilter::nativeEventFilter(const QByteArray &eventType, void *message, long *result) {
    Q_UNUSED(result);
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    if (!GlobalKeyGrab::decodeKeyPress(eventType, message, &key, &modifiers))
        return false;
    // Every hotkey's filter sees every press; only the owner of the key takes it.
    if (!shortcut->shortcuts.value(qMakePair(quint32(key), quint32(modifiers)), nullptr))
        return false;
    emit shortcut->activated();
    return true;
}
