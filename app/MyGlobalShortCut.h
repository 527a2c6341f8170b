#pragma once

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QPair>

class QCoreApplication;
class QWidget;
class MyWinEventFilter;

// One system-wide hotkey: grabs its key from construction to destruction and
// emits activated() whenever exactly that key with exactly its modifiers is
// pressed, whichever program has the focus.
class MyGlobalShortCut : public QObject {
    Q_OBJECT
    friend class MyWinEventFilter;

public:
    // keyText as QKeySequence reads it ("F6", "Ctrl+F5"). The window is not
    // made the parent: the owner deletes the object itself.
    MyGlobalShortCut(const QString &keyText, QWidget *mainWindow = nullptr);
    ~MyGlobalShortCut() override;

    bool registerHotKey();
    bool unregisterHotKey();
    // The last registration failed because another program holds the key:
    // the hotkey is dead until that program lets go or another key is chosen.
    bool heldElsewhere() const { return keyHeldElsewhere; }

#ifdef Q_OS_WIN
    // Windows virtual-key code of a Qt key (0 for keys a hotkey cannot use)
    // and MOD_* bits of Qt modifiers: the names RegisterHotKey takes.
    static quint32 nativeKeycode(Qt::Key keyCode);
    static quint32 nativeModifiers(Qt::KeyboardModifiers modifiers);
#endif

signals:
    void activated();

private:
    // The key and modifiers as the system reports a press of this hotkey.
    QPair<quint32, quint32> systemKey() const;

    QHash<QPair<quint32, quint32>, MyGlobalShortCut *> shortcuts;
    QCoreApplication *app;
    MyWinEventFilter *filter;
    QKeySequence key;
    int keyCode = 0;
    int modifiers = 0;
    bool keyHeldElsewhere = false;
};
