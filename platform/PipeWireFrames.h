#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QRect>
#include <QScopedPointer>
#include <QSize>
#include <QString>

// One picture of the screen, 4 bytes a pixel in the order B, G, R, unused
// (ffmpeg's "bgr0"), rows `stride` bytes apart.
struct ScreenFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    QByteArray bytes;

    bool isNull() const { return bytes.isEmpty(); }
};

// The frames of a screen-cast PipeWire stream (as the portal hands it out):
// keeps the latest picture and writes a rectangle of it at a fixed rate to a
// file descriptor, as raw video that ffmpeg reads with
//   -f rawvideo -pix_fmt yuv420p -video_size WxH -framerate R -i <pipe or fifo>
// The colours are converted here (BT.601, limited range, as ffmpeg's own
// converter would): a frame then crosses the pipe in 1.5 bytes a pixel
// instead of 4, and the encoder need not convert it. Both halved sizes
// round up for an odd width or height.
// A compositor sends a frame only when the screen changes, so the last one is
// repeated while the screen is still: the output always runs at the rate asked.
// PipeWire runs on a thread of its own and the writing on another; signals
// arrive on the thread that owns this object.
class PipeWireFrames : public QObject {
    Q_OBJECT

public:
    enum class OpenResult {
        Ok,
        AlreadyOpen,
        BadDescriptor, // the PipeWire descriptor is not an open file
        NoPipeWire     // no connection to PipeWire, or no stream from the node
    };
    Q_ENUM(OpenResult)
    enum class WriteResult {
        Ok,
        NotOpen,
        NoFrameYet,    // the stream's size is not known before its first frame
        CropOutside,   // the rectangle does not lie within the stream
        BadRate,       // frames a second outside 1..240
        BadDescriptor, // the output is not an open file
        AlreadyWriting
    };
    Q_ENUM(WriteResult)
    // Why the frames stopped by themselves.
    enum class End {
        StreamGone,   // the desktop ended the stream (sharing stopped, screen locked, output gone)
        StreamError,  // PipeWire reported an error on the stream or the connection
        OutputClosed, // the reader of the output went away (the encoder ended)
        ScreenShrank  // the stream became smaller than the rectangle written
    };
    Q_ENUM(End)

    struct Counters {
        qint64 received = 0; // frames the compositor sent
        qint64 written = 0;  // frames written to the output
        qint64 repeated = 0; // of those, written again without a new one in between
        qint64 late = 0;     // written more than one frame interval after their time
    };

    explicit PipeWireFrames(QObject *parent = nullptr);
    // Stops writing and disconnects.
    ~PipeWireFrames() override;

    // Connects to the PipeWire remote of pipeWireFd (which stays the
    // caller's: a copy is taken) and to the stream of nodeId. One connection
    // per descriptor: connecting again takes a new one from the portal.
    OpenResult open(int pipeWireFd, quint32 nodeId);
    // Ends writing and the stream.
    void close();
    bool isOpen() const;
    // Why open() failed, in words.
    QString errorText() const;

    // The stream's size in device pixels; empty before the first frame.
    QSize streamSize() const;
    // Blocks until a frame has arrived or timeoutMs passed; true with a frame.
    bool waitForFrame(int timeoutMs) const;
    // The latest picture, whole; null before the first frame.
    ScreenFrame latestFrame() const;

    // Writes `crop` (device pixels of the stream; empty: all of it) `fps`
    // times a second (29.97 as well as 30) to outputFd, which stays the caller's and is made
    // non-blocking. A stream that later shrinks so that the rectangle no
    // longer lies within it ends the writing (ended(ScreenShrank)): what was
    // written stays whole, and no frame is written partly black.
    WriteResult startWriting(int outputFd, const QRect &crop, double fps);
    // Writes the frames due up to now and stops: the picture lasts as long
    // as the writing did. A reader that does not take them within about a
    // second is left with what it took.
    void stopWriting();
    bool isWriting() const;
    // The rectangle being written (device pixels).
    QRect writingRect() const;
    Counters counters() const;

signals:
    // The first frame has arrived; its size.
    void firstFrame(QSize size);
    void ended(PipeWireFrames::End end, const QString &detail);

private:
    struct Private;
    QScopedPointer<Private> d;

    void reportEnd(End end, const QString &detail);
};
