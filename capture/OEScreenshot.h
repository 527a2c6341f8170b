#pragma once

#include <QImage>
#include <QMutex>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <memory>

class OEScreen;
class OERect;
class CDlgButtonOk;
class OEAmplifier;

// Full-screen overlay on a frozen, darkened image of the desktop, in which the
// user drags a rectangle or clicks a window. Exists at most once.
class OEScreenshot : public QWidget {
    Q_OBJECT
public:
    // The open overlay, or a new one (shown, with a fresh desktop image) when
    // none is open.
    static OEScreenshot *instance();
    // Deletes a closed overlay once control is back in the event loop.
    static void destroyInstance();
    // True between the overlay's creation and its hide or close.
    static bool isActive() { return overlayActive; }
    // The picture of the desktop the next overlay freezes, instead of a
    // grab of its own: on Wayland only the desktop's screen-cast stream
    // shows the screen. Taken by the next instance(). The overlay then
    // covers `screen` (logical pixels; empty: the whole desktop), the one
    // monitor the picture shows, and the region it gives lies on it.
    static void setDesktopPicture(const QImage &picture, const QRect &screen = QRect());

    ~OEScreenshot() override;

    // For tests and benchmarks.
    QRect highlightedWindow() const { return windowRect; }
    OEScreen *selectionWidget() const { return screenTool.get(); }
    OERect *sizeLabel() const { return rectTool.get(); }
    CDlgButtonOk *confirmBar() const { return buttonBar.get(); }
    OEAmplifier *amplifier() const { return amplifierTool.get(); }
    const QPixmap *desktopImage() const { return originPainting.get(); }

signals:
    void cursorPosChange(int x, int y);
    void doubleClick();
    // The window found under the cursor, for whoever wants it; nothing in
    // the program listens.
    void findChildWind(QRect rect);
    void screenShotClose(QRect rect);
    // Closed without a confirmed region.
    void selectionCancelled();

public slots:
    void onBtnOk();
    void onBtnCancel();

private slots:
    void onEgoistic();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    explicit OEScreenshot(QWidget *parent = nullptr);

    void initGlobalScreen();
    std::shared_ptr<QPixmap> grabDesktop();
    void initAmplifier();
    void initMeasureWidget();
    void createScreen(const QPoint &pos);
    void destroyScreen();
    // The first drag of a selection is over: the selection stays put.
    void endFirstDrag();
    // The whole overlay becomes the selection, shown with its confirm bar.
    void selectWholeScreen();
    void updateMouse();
    void setHighlight(const QRect &rect);

    bool isLeftPressed = false;
    QPoint startPoint;
    QRect desktopRect;
    std::shared_ptr<QPixmap> backgroundScreen;
    std::shared_ptr<QPixmap> originPainting;
    std::shared_ptr<OEScreen> screenTool;
    std::shared_ptr<OERect> rectTool;
    std::shared_ptr<CDlgButtonOk> buttonBar;
    std::shared_ptr<OEAmplifier> amplifierTool;
    QRect windowRect;

    static OEScreenshot *self;
    static QImage givenPicture;
    static QRect givenScreen;
    static QMutex creationMutex;
    static bool overlayActive;
};
