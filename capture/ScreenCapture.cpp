#include "capture/ScreenCapture.h"

#include "capture/OEScreenshot.h"
#include "capture/SelectionGeometry.h"
#include "platform/DisplaySession.h"
#include "platform/NativeWindows.h"
#include "ui_ScreenCapture.h"

#include <QRegion>

ScreenCapture::ScreenCapture(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::ScreenCapture>()) {
    ui->setupUi(this);
    hide();
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowStaysOnTopHint);
    setMouseTracking(true);
    // Asking for the overlay opens it: the selection starts here.
    OEScreenshot *overlay = OEScreenshot::instance();
    connect(overlay, &OEScreenshot::screenShotClose, this, &ScreenCapture::screenShotClose);
    connect(overlay, &OEScreenshot::selectionCancelled, this, &ScreenCapture::selectionCancelled);
}

ScreenCapture::~ScreenCapture() = default;

void ScreenCapture::screenShotClose(QRect rect) {
    OEScreenshot::destroyInstance();
    const QRect frame = SelectionGeometry::frameAround(rect);
    move(frame.topLeft());
    resize(frame.size());
    // Only the bars belong to the window: the inside is not part of it at
    // all, so nothing of the frame can end up inside the recorded region and
    // clicks there reach the windows below.
    const QRect inner(SelectionGeometry::FrameWidth, SelectionGeometry::FrameWidth, rect.width(),
                      rect.height());
    setMask(QRegion(0, 0, frame.width(), frame.height()).subtracted(QRegion(inner)));
    // Wayland places a window where the compositor likes and a whole-screen
    // stream would record the frame itself: no frame there.
    if (!DisplaySession::isWayland()) {
        show();
        NativeWindows::keepOnTop(winId());
    }
    emit screenSelect(rect);
}
