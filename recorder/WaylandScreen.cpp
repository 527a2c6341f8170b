#include "recorder/WaylandScreen.h"

#include <QFile>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recorder/ScreenCastToken.h"
#include "recorder/WaylandScreenText.h"

namespace {
// The compositor sends its first picture at once; a desktop that sends none
// within this has no screen to give.
constexpr int FirstFrameMs = 5000;
// A desktop that draws only on change (sway) may send a new stream of a
// still screen nothing at all; a first picture otherwise comes within 70 ms.
constexpr int PictureAskMs = 200;
constexpr int PipeOpenPollMs = 5;
} // namespace

WaylandScreen::WaylandScreen(const QString &busAddress, QObject *parent)
    : QObject(parent), portal(busAddress.isEmpty() ? new ScreenCastPortal(this)
                                                   : new ScreenCastPortal(busAddress, this)) {
    firstFrameWait.setSingleShot(true);
    firstFrameWait.setInterval(FirstFrameMs);
    pipeOpenPoll.setInterval(PipeOpenPollMs);
    pictureAsk.setInterval(PictureAskMs);
    connect(&pictureAsk, &QTimer::timeout, this, &WaylandScreen::pictureAwaited);
    connect(portal, &ScreenCastPortal::started, this, &WaylandScreen::onPortalStarted);
    connect(portal, &ScreenCastPortal::sessionClosed, this,
            [this] { onFramesEnded(PipeWireFrames::End::StreamGone); });
    connect(&frames, &PipeWireFrames::firstFrame, this, [this] {
        if (opening)
            finishOpening(true, QString());
    });
    connect(&frames, &PipeWireFrames::ended, this,
            [this](PipeWireFrames::End end, const QString &) { onFramesEnded(end); });
    connect(&firstFrameWait, &QTimer::timeout, this,
            [this] { finishOpening(false, WaylandScreenText::noPicture()); });
    connect(&pipeOpenPoll, &QTimer::timeout, this, &WaylandScreen::tryOpenPipe);
}

WaylandScreen::~WaylandScreen() {
    close();
}

void WaylandScreen::open() {
    if (opening || opened)
        return;
    opening = true;
    // The desktop's token for the last screen it gave: a later recording
    // gets the same screen without asking the user again.
    portal->start(ScreenCastToken::load());
}

void WaylandScreen::onPortalStarted(const ScreenCastResult &result) {
    if (!opening)
        return;
    if (!result.ok()) {
        finishOpening(false, WaylandScreenText::forPortal(result.status));
        return;
    }
    if (!result.restoreToken.isEmpty())
        ScreenCastToken::save(result.restoreToken);
    hasSourcePosition = result.hasPosition;
    sourcePosition = result.position;
    if (frames.open(result.pipeWireFd, result.nodeId) != PipeWireFrames::OpenResult::Ok) {
        finishOpening(false, WaylandScreenText::noStream());
        return;
    }
    if (!frames.streamSize().isEmpty()) {
        // The first picture came while the stream was being connected.
        QTimer::singleShot(0, this, [this] {
            if (opening)
                finishOpening(true, QString());
        });
        return;
    }
    firstFrameWait.start();
    pictureAsk.start();
}

void WaylandScreen::finishOpening(bool ok, const QString &message) {
    firstFrameWait.stop();
    pictureAsk.stop();
    opening = false;
    opened = ok;
    if (!ok) {
        frames.close();
        portal->close();
    }
    emit ready(ok, message);
}

void WaylandScreen::onFramesEnded(PipeWireFrames::End end) {
    // The encoder going away is the recording's own business: it reports it.
    if (end == PipeWireFrames::End::OutputClosed)
        return;
    if (opening) {
        finishOpening(false, WaylandScreenText::noStream());
        return;
    }
    if (!opened)
        return;
    opened = false;
    emit lost(WaylandScreenText::streamEnded(end));
}

QSize WaylandScreen::size() const {
    return frames.streamSize();
}

QRect WaylandScreen::sharedScreen(const QVector<QRect> &screens, const QRect &primary,
                                  bool hasPosition, const QPoint &position) {
    if (hasPosition)
        for (const QRect &screen : screens)
            if (screen.topLeft() == position)
                return screen;
    return primary;
}

QRect WaylandScreen::streamRegion(const QRect &region, const QSize &screen, const QSize &stream) {
    const QRect whole(QPoint(0, 0), stream);
    QRect r = whole;
    if (!region.isEmpty()) {
        r = region;
        if (!screen.isEmpty()) {
            const double sx = double(stream.width()) / screen.width();
            const double sy = double(stream.height()) / screen.height();
            // Sizes round down, so the picture never reaches past the region.
            r = QRect(int(std::lround(region.x() * sx)), int(std::lround(region.y() * sy)),
                      int(std::floor(region.width() * sx + 1e-9)),
                      int(std::floor(region.height() * sy + 1e-9)));
        }
        r = r.intersected(whole);
    }
    // The encoder's yuv420p needs even sizes.
    r.setWidth(r.width() - (r.width() & 1));
    r.setHeight(r.height() - (r.height() & 1));
    return r;
}

QString WaylandScreen::pipePath(const QString &segmentPath) {
    return segmentPath + QStringLiteral(".frames");
}

bool WaylandScreen::preparePipe(const QString &segmentPath) {
    endFeed();
    pipe = pipePath(segmentPath);
    const QByteArray name = QFile::encodeName(pipe);
    ::unlink(name.constData()); // left by a crash
    if (::mkfifo(name.constData(), 0600) != 0) {
        why = WaylandScreenText::noPipe(pipe);
        pipe.clear();
        return false;
    }
    return true;
}

void WaylandScreen::feed(const QRect &rect, double fps) {
    feedRect = rect;
    feedFps = fps;
    tryOpenPipe();
    if (pipeFd < 0 && !pipe.isEmpty())
        pipeOpenPoll.start();
}

void WaylandScreen::tryOpenPipe() {
    if (pipe.isEmpty()) {
        pipeOpenPoll.stop();
        return;
    }
    // Without a reader a non-blocking open for writing fails with ENXIO: the
    // writer starts only once the encoder has the FIFO open, so no frame is
    // due before it can take it.
    const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO)
            return;
        pipeOpenPoll.stop();
        why = WaylandScreenText::noPipe(pipe);
        emit lost(why);
        return;
    }
    pipeOpenPoll.stop();
    pipeFd = fd;
    if (frames.startWriting(pipeFd, feedRect, feedFps) != PipeWireFrames::WriteResult::Ok) {
        why = WaylandScreenText::streamEnded(PipeWireFrames::End::StreamError);
        emit lost(why);
    }
}

void WaylandScreen::endFeed() {
    pipeOpenPoll.stop();
    // The frames due up to now first, then the end of the file: the encoder
    // takes them all and ends its picture where the writing ended.
    frames.stopWriting();
    if (pipeFd >= 0) {
        ::close(pipeFd);
        pipeFd = -1;
    }
    removePipe();
}

void WaylandScreen::removePipe() {
    if (!pipe.isEmpty())
        ::unlink(QFile::encodeName(pipe).constData());
    pipe.clear();
}

void WaylandScreen::close() {
    endFeed();
    firstFrameWait.stop();
    pictureAsk.stop();
    opening = false;
    opened = false;
    frames.close();
    portal->close();
}

void WaylandScreen::discard() {
    disconnect();
    close();
    deleteLater();
}
