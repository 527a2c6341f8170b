#pragma once

#include <QObject>

class ChildProcess;

// Takes over encoders whose owner went away while they still ran, and ends
// them off the caller's way: the owner's destructor does not wait, and no
// encoder is left behind. Whatever is still running when the program ends
// is killed and reaped then.
class EncoderReaper : public QObject {
    Q_OBJECT
public:
    // Takes ownership of a running process (the caller has disconnected it).
    // It ends by the EncoderEnd it has, or by a new one asking politely.
    static void adopt(ChildProcess *process, bool interruptFirst);
    // How many adopted encoders have not ended yet.
    static int pending();

    ~EncoderReaper() override;

private:
    explicit EncoderReaper(QObject *parent) : QObject(parent) {}
    static EncoderReaper *instance();
};
