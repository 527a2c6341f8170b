#pragma once

#include <QAbstractNativeEventFilter>

class MyGlobalShortCut;

// Watches the application's native events for the key its hotkey grabbed.
class MyWinEventFilter : public QAbstractNativeEventFilter {
public:
    explicit MyWinEventFilter(MyGlobalShortCut *shortcut);
    ~MyWinEventFilter() override;

    // Consumes (true) only a press of this filter's hotkey; *result is left alone.
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

private:
    MyGlobalShortCut *shortcut;
};
