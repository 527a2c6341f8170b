#include "capture/OEScreenshot.h"

#include "capture/CDlgButtonOk.h"
#include "capture/OEAmplifier.h"
#include "capture/OERect.h"
#include "capture/OEScreen.h"
#include "capture/SelectionGeometry.h"
#include "capture/SelectionState.h"
#include "platform/DisplaySession.h"
#include "platform/NativeWindows.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

OEScreenshot *OEScreenshot::self = nullptr;
QImage OEScreenshot::givenPicture;
QRect OEScreenshot::givenScreen;
QMutex OEScreenshot::creationMutex;
bool OEScreenshot::overlayActive = false;

namespace {
const QColor kDarkLayer(0, 0, 0, 160);
const QColor kHighlightColor(0, 175, 255, 255);
constexpr int kHighlightWidth = 8;

// Area a highlight frame paints over: the pen is centred on the border.
QRect highlightArea(const QRect &r) {
    const int half = kHighlightWidth / 2 + 1;
    return r.isEmpty() ? QRect() : r.adjusted(-half, -half, half, half);
}
} // namespace

OEScreenshot *OEScreenshot::instance() {
    if (!overlayActive && self) {
        // A closed overlay is never reused; it may still be inside its own
        // close handling, so let the event loop delete it.
        self->deleteLater();
        self = nullptr;
    }
    if (!self) {
        QMutexLocker locker(&creationMutex);
        if (!self) {
            overlayActive = true;
            self = new OEScreenshot();
        }
    }
    return self;
}

void OEScreenshot::setDesktopPicture(const QImage &picture, const QRect &screen) {
    givenPicture = picture;
    givenScreen = screen;
}

void OEScreenshot::destroyInstance() {
    if (overlayActive || !self)
        return;
    self->deleteLater();
    self = nullptr;
}

OEScreenshot::OEScreenshot(QWidget *parent) : QWidget(parent) {
    setCursor(Qt::CrossCursor);
    // One monitor's picture covers that monitor, not the whole desktop: a
    // Wayland window is full-screen on one output only.
    desktopRect = givenScreen;
    givenScreen = QRect();
    initGlobalScreen();
    initAmplifier();
    initMeasureWidget();
    if (!desktopRect.isEmpty()) {
        if (QScreen *screen = QGuiApplication::screenAt(desktopRect.center())) {
            winId();
            windowHandle()->setScreen(screen);
        }
    }
    showFullScreen();
    if (desktopRect.isEmpty())
        desktopRect = QApplication::desktop()->geometry();
    setGeometry(desktopRect);
    NativeWindows::keepOnTop(winId());
    setMouseTracking(true);
    const QPoint cursor = QCursor::pos();
    emit cursorPosChange(cursor.x(), cursor.y());
    updateMouse();
    show();
    // Escape must work at once, without a click to focus the overlay first.
    activateWindow();
}

OEScreenshot::~OEScreenshot() {
    if (self == this)
        self = nullptr;
    // Children go before the base class would delete them a second time.
    screenTool.reset();
    rectTool.reset();
    buttonBar.reset();
    amplifierTool.reset();
}

void OEScreenshot::initGlobalScreen() {
    if (backgroundScreen)
        return;
    std::shared_ptr<QPixmap> desktop = grabDesktop();
    QPixmap dark(desktop->size());
    dark.setDevicePixelRatio(desktop->devicePixelRatioF());
    dark.fill(kDarkLayer);
    backgroundScreen = std::make_shared<QPixmap>(*desktop);
    QPainter painter(backgroundScreen.get());
    painter.drawPixmap(0, 0, dark);
}

std::shared_ptr<QPixmap> OEScreenshot::grabDesktop() {
    if (!originPainting) {
        if (desktopRect.isEmpty())
            desktopRect = QApplication::desktop()->geometry();
        QScreen *screen = QGuiApplication::primaryScreen();
        if (!givenPicture.isNull())
            originPainting = std::make_shared<QPixmap>(QPixmap::fromImage(givenPicture));
        else
            originPainting = std::make_shared<QPixmap>(
                screen ? screen->grabWindow(0, desktopRect.x(), desktopRect.y(),
                                            desktopRect.width(), desktopRect.height())
                       : QPixmap(desktopRect.size()));
        givenPicture = QImage(); // one overlay's picture
        // On a scaled desktop the grab holds device pixels: mark it so, and
        // it is drawn in logical coordinates like everything else.
        if (!desktopRect.isEmpty() && originPainting->width() != desktopRect.width())
            originPainting->setDevicePixelRatio(qreal(originPainting->width()) /
                                                desktopRect.width());
    }
    return originPainting;
}

void OEScreenshot::initAmplifier() {
    amplifierTool = std::make_shared<OEAmplifier>(originPainting, this);
    connect(this, &OEScreenshot::cursorPosChange, amplifierTool.get(),
            &OEAmplifier::onPostionChange);
    amplifierTool->show();
    amplifierTool->raise();
}

void OEScreenshot::initMeasureWidget() {
    rectTool = std::make_shared<OERect>(this);
    rectTool->raise();
    buttonBar = std::make_shared<CDlgButtonOk>(this);
    buttonBar->raise();
    connect(buttonBar->okButton(), &QPushButton::clicked, this, &OEScreenshot::onBtnOk);
    connect(buttonBar->cancelButton(), &QPushButton::clicked, this, &OEScreenshot::onBtnCancel);
}

void OEScreenshot::createScreen(const QPoint &pos) {
    if (screenTool)
        return;
    screenTool = std::make_shared<OEScreen>(originPainting, pos, this);
    OEScreen *sel = screenTool.get();
    connect(this, &OEScreenshot::cursorPosChange, sel, &OEScreen::onMouseChange);
    connect(this, &OEScreenshot::doubleClick, sel, &OEScreen::onSaveScreen);
    connect(sel, &OEScreen::sizeChange, rectTool.get(), &OERect::onSizeChange);
    connect(sel, &OEScreen::sizeChange, amplifierTool.get(), &OEAmplifier::onSizeChange);
    connect(sel, &OEScreen::postionChange, rectTool.get(), &OERect::onPostionChange);
    connect(sel, &OEScreen::sizeChange, buttonBar.get(), &CDlgButtonOk::onSizeChange);
    connect(sel, &OEScreen::postionChange, buttonBar.get(), &CDlgButtonOk::onPostionChange);
    connect(sel, &OEScreen::refused, rectTool.get(), &OERect::onRefused);
    startPoint = pos;
    isLeftPressed = true;
}

void OEScreenshot::destroyScreen() {
    if (screenTool) {
        OEScreen *sel = screenTool.get();
        disconnect(this, &OEScreenshot::cursorPosChange, sel, &OEScreen::onMouseChange);
        disconnect(this, &OEScreenshot::doubleClick, sel, &OEScreen::onSaveScreen);
        disconnect(sel, &OEScreen::sizeChange, rectTool.get(), &OERect::onSizeChange);
        disconnect(sel, &OEScreen::postionChange, rectTool.get(), &OERect::onPostionChange);
        disconnect(sel, &OEScreen::sizeChange, buttonBar.get(), &CDlgButtonOk::onSizeChange);
        disconnect(sel, &OEScreen::postionChange, buttonBar.get(), &CDlgButtonOk::onPostionChange);
        disconnect(sel, &OEScreen::refused, rectTool.get(), &OERect::onRefused);
        screenTool.reset();
    }
    SelectionState::selectionVisible = false;
    isLeftPressed = false;
    update();
}

void OEScreenshot::setHighlight(const QRect &rect) {
    if (rect == windowRect)
        return;
    // Only the old and the new frame change: repaint just those.
    update(highlightArea(windowRect));
    windowRect = rect;
    update(highlightArea(windowRect));
}

void OEScreenshot::updateMouse() {
    QRect frame;
    // The window system counts in device pixels, the overlay in logical ones.
    // The overlay itself is skipped, so the window below it is found.
    const qreal ratio = devicePixelRatioF();
    // Wayland tells no program where the other windows are.
    if (!DisplaySession::isWayland() &&
        NativeWindows::topLevelFrameAt(QCursor::pos() * ratio, winId(), &frame)) {
        frame = SelectionGeometry::logicalArea(frame, ratio);
        setHighlight(QRect(mapFromGlobal(frame.topLeft()), frame.size()));
    } else {
        // Bare desktop: a window highlighted on the way here is no longer
        // under the cursor, and a click must not take it.
        setHighlight(QRect());
    }
    amplifierTool->onSizeChange(windowRect.width(), windowRect.height());
    emit findChildWind(windowRect);
}

void OEScreenshot::onBtnOk() {
    emit doubleClick();
}

void OEScreenshot::onBtnCancel() {
    close();
}

void OEScreenshot::onEgoistic() {
    NativeWindows::keepOnTop(winId());
    show();
}

void OEScreenshot::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        createScreen(event->pos());
    QWidget::mousePressEvent(event);
}

void OEScreenshot::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton) {
        if (!screenTool) {
            close();
            return;
        }
        rectTool->hide();
        buttonBar->hide();
        amplifierTool->onPostionChange(event->x(), event->y());
        amplifierTool->show();
        updateMouse();
        destroyScreen();
        return;
    }
    if (event->button() == Qt::LeftButton && isLeftPressed && screenTool) {
        if (event->pos() == startPoint && !windowRect.isEmpty()) {
            screenTool->setSelection(windowRect);
            screenTool->show();
            setHighlight(QRect());
        }
        endFirstDrag();
        if (screenTool->selection().isEmpty()) {
            // A click on bare desktop or a drag along one line spans nothing:
            // stay ready for a new selection rather than offer an empty region.
            amplifierTool->show();
            destroyScreen();
            updateMouse();
            return;
        }
        amplifierTool->hide();
        buttonBar->show();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void OEScreenshot::endFirstDrag() {
    disconnect(this, &OEScreenshot::cursorPosChange, screenTool.get(), &OEScreen::onMouseChange);
    disconnect(screenTool.get(), &OEScreen::sizeChange, amplifierTool.get(),
               &OEAmplifier::onSizeChange);
    isLeftPressed = false;
}

void OEScreenshot::selectWholeScreen() {
    if (!screenTool)
        createScreen(QPoint());
    if (isLeftPressed)
        endFirstDrag();
    setHighlight(QRect());
    screenTool->setSelection(rect());
    screenTool->show();
    amplifierTool->hide();
    buttonBar->show();
}

void OEScreenshot::mouseDoubleClickEvent(QMouseEvent *event) {
    // Bare desktop, with no selection and no window under the cursor: the
    // double click takes the whole screen, as one on a window takes that.
    if (event->button() == Qt::LeftButton && windowRect.isEmpty() &&
        !SelectionState::selectionVisible)
        selectWholeScreen();
    emit doubleClick();
    QWidget::mouseDoubleClickEvent(event);
}

void OEScreenshot::mouseMoveEvent(QMouseEvent *event) {
    emit cursorPosChange(event->x(), event->y());
    if (isLeftPressed) {
        amplifierTool->raise();
        setHighlight(QRect());
    } else if (!SelectionState::selectionVisible) {
        onEgoistic();
        updateMouse();
    }
    QWidget::mouseMoveEvent(event);
}

void OEScreenshot::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Select all: the whole screen, to be confirmed like any selection.
    if (event->matches(QKeySequence::SelectAll)) {
        selectWholeScreen();
        return;
    }
    event->ignore();
}

void OEScreenshot::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    // Same size as the desktop: copy only what needs repainting.
    const QRect dirty = event->rect();
    const qreal ratio = backgroundScreen->devicePixelRatioF();
    if (backgroundScreen->size() / ratio == desktopRect.size())
        painter.drawPixmap(QRectF(dirty), *backgroundScreen,
                           SelectionGeometry::pictureArea(dirty, ratio));
    else
        painter.drawPixmap(0, 0, desktopRect.width(), desktopRect.height(), *backgroundScreen);
    if (!windowRect.isEmpty()) {
        QPen pen = painter.pen();
        pen.setColor(kHighlightColor);
        pen.setWidth(kHighlightWidth);
        painter.setPen(pen);
        painter.drawRect(windowRect);
        painter.drawPixmap(
            QRectF(windowRect), *originPainting,
            SelectionGeometry::pictureArea(windowRect, originPainting->devicePixelRatioF()));
    }
}

void OEScreenshot::closeEvent(QCloseEvent *event) {
    overlayActive = false;
    // Off the screen before anyone hears of the region, so a recording that
    // starts at once never sees the overlay.
    hide();
    if (SelectionState::selectionConfirmed)
        // The selection is in the overlay's own pixels; the desktop's are wanted.
        emit screenShotClose(SelectionState::lastSelectionRect.translated(desktopRect.topLeft()));
    else
        emit selectionCancelled();
    SelectionState::selectionConfirmed = false;
    SelectionState::lastSelectionRect = QRect();
    QWidget::closeEvent(event);
}

void OEScreenshot::hideEvent(QHideEvent *event) {
    overlayActive = false;
    QWidget::hideEvent(event);
}
