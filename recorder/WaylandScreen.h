#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QVector>

#include "platform/PipeWireFrames.h"
#include "platform/ScreenCastPortal.h"

// The screen of a Wayland session for one recording: the desktop's
// screen-cast session and its PipeWire stream, opened once and kept across
// pauses (the desktop asks the user once). Each segment's encoder reads the
// picture as raw frames from a FIFO in the segment folder, which this feeds
// while the segment runs.
class WaylandScreen : public QObject {
    Q_OBJECT
public:
    // The portal on the session bus, or on the bus at busAddress when given.
    explicit WaylandScreen(const QString &busAddress = QString(), QObject *parent = nullptr);
    // Ends the feed and the desktop's session; removes the FIFO.
    ~WaylandScreen() override;

    // Asks the desktop for the screen and waits for its first picture;
    // ready() follows once, from the event loop.
    void open();
    bool isOpen() const { return opened; }
    // The stream's size in device pixels (valid once ready).
    QSize size() const;
    // The picture the encoder gets for a region of a screen (both in the
    // same pixels, the desktop's logical ones): see streamRegion().
    QRect pictureRect(const QRect &region, const QSize &screen) const {
        return streamRegion(region, screen, size());
    }
    // Where a region of a screen lies in the stream of that screen. The
    // stream's own size is the truth: a scaled output gives 1.25, 1.5 or 2
    // of its pixels per logical one, whatever the toolkit believes (Qt 5
    // rounds 1.5 up to 2). Inside the stream, even-sized; an empty region is the
    // whole stream, an empty screen means the region is in stream pixels.
    static QRect streamRegion(const QRect &region, const QSize &screen, const QSize &stream);
    // Which of the desktop's screens (their logical geometries) the stream
    // shows: the one at the position the portal reported, else the primary
    // one. wlroots' portal reports 0,0 for every monitor.
    static QRect sharedScreen(const QVector<QRect> &screens, const QRect &primary, bool hasPosition,
                              const QPoint &position);
    QRect sharedScreen(const QVector<QRect> &screens, const QRect &primary) const {
        return sharedScreen(screens, primary, hasSourcePosition, sourcePosition);
    }
    // The latest picture of the screen, whole; and how many came, were
    // written and written again. Both may be asked from any thread.
    ScreenFrame latestFrame() const { return frames.latestFrame(); }
    PipeWireFrames::Counters counters() const { return frames.counters(); }

    // Where the encoder of `segmentPath` reads its picture.
    static QString pipePath(const QString &segmentPath);
    // Makes the FIFO for a segment; false with the message in problem().
    bool preparePipe(const QString &segmentPath);
    // Writes `rect` of the stream `fps` times a second into the FIFO once
    // the encoder has opened it.
    void feed(const QRect &rect, double fps);
    // Writes the frames due up to now, then closes the FIFO: the encoder
    // reads the picture to its end. Then removes the FIFO.
    void endFeed();
    bool isFeeding() const { return frames.isWriting(); }
    // Ends the feed and the desktop's session.
    void close();
    // Closes, tells no one, and goes once the signal being handled (maybe
    // its own) has returned: how an owner gives the screen up.
    void discard();
    QString problem() const { return why; }

signals:
    // The screen can be recorded, or why not (for the user).
    void ready(bool ok, const QString &message);
    // The stream ended while open (sharing stopped, screen locked): why.
    void lost(const QString &message);
    // Still no picture, a while after the desktop gave the stream: repeated
    // until one comes. A desktop may send a picture only once something on
    // the screen is drawn anew; a window of the program redrawn is that.
    void pictureAwaited();

private:
    void onPortalStarted(const ScreenCastResult &result);
    void onFramesEnded(PipeWireFrames::End end);
    void finishOpening(bool ok, const QString &message);
    void tryOpenPipe();
    void removePipe();

    ScreenCastPortal *portal;
    PipeWireFrames frames;
    QTimer firstFrameWait;
    QTimer pictureAsk;   // pictureAwaited() while the first picture is awaited
    QTimer pipeOpenPoll; // the encoder opens the FIFO once its other inputs are up
    bool opening = false;
    bool opened = false;
    bool hasSourcePosition = false;
    QPoint sourcePosition;
    QString pipe;
    int pipeFd = -1;
    QRect feedRect;
    double feedFps = 0;
    QString why;
};
