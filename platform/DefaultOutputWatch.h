#pragma once

#include <QObject>
#include <QString>

class ChildProcess;

// Tells whether the sound server's devices may have changed (another default
// output or source, an output or source added or removed, a module loaded or
// unloaded) since the last look, from "pactl subscribe" running beside a
// recording. A segment start then asks the server only when something
// changed: the three questions cost 15-35 ms on the user's clock at every
// continue.
class DefaultOutputWatch : public QObject {
    Q_OBJECT
public:
    explicit DefaultOutputWatch(QObject *parent = nullptr);
    ~DefaultOutputWatch() override;

    // Starts listening. Changes made before the listener is connected (a few
    // milliseconds) are not seen: start it before the first look.
    void start();
    // True when something changed since the last call, on the first call,
    // and whenever the listener is not running (no server, pactl missing).
    bool takeChange();
    // How many changes it has seen since its start (events not yet
    // delivered are read first), whoever took them.
    int changesSeen();
    // Whether it is listening: otherwise changes go unseen.
    bool isListening();

    // Whether one line of "pactl subscribe" (C locale) can change what the
    // loopback source should record. Streams coming and going, and state or
    // volume changes of a device, cannot.
    static bool matters(const QString &line);
    // Whether the line tells of a change of the server's defaults (another
    // default output): the one change that asks for a move at once.
    static bool switchesDefault(const QString &line);

signals:
    // Something changed (see matters), as soon as the event loop hears of it.
    void changed();
    // The defaults changed (see switchesDefault), as soon as the event loop hears of it.
    void defaultSwitched();

private:
    void readEvents();

    ChildProcess *listener = nullptr;
    QByteArray pending; // a line not yet complete
    bool changeUntaken = true;
    int seen = 0;
};
