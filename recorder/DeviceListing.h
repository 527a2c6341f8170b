#pragma once

#include <QObject>
#include <QString>

class ChildProcess;

// One run of a short command whose console text is wanted, started ahead of
// the moment it is needed and read then. Made for the encoder's device
// listing: a start of ffmpeg, about 0.1 s that a first start click would
// otherwise wait for, with the window frozen. runAndCollect uses it too.
class DeviceListing : public QObject {
    Q_OBJECT
public:
    explicit DeviceListing(QObject *parent = nullptr);
    // A listing still running is ended: nothing is left behind.
    ~DeviceListing() override;

    // Starts the command; false when it could not start.
    bool start(const QString &command);
    // The command started last.
    QString command() const { return started; }
    // What the listing printed, once it has ended (waiting at most waitMs);
    // empty when it could not run or did not end in time (it is then ended).
    QString result(int waitMs);
    // Whether the last result() gave up waiting: the command hung.
    bool timedOut() const { return hung; }

private:
    void end();

    ChildProcess *process = nullptr;
    QString started;
    bool hung = false;
};
