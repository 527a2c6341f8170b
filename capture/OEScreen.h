#pragma once

#include "capture/SelectionGeometry.h"

#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QWidget>
#include <memory>

// The selection inside the overlay: a child widget whose geometry is the
// chosen rectangle. It shows the desktop undarkened, can be resized from
// eight border zones and moved from its inside, and confirms on a double click.
class OEScreen : public QWidget {
    Q_OBJECT
public:
    using Direction = SelectionGeometry::Direction;

    OEScreen(std::shared_ptr<QPixmap> originPainting, QPoint anchor, QWidget *parent = nullptr);
    ~OEScreen() override;

    QRect selection() const { return currentRect; }
    // Takes `rect` as both geometry and selection (a clicked window).
    void setSelection(const QRect &rect);
    Direction zone() const { return direction; }
    QPoint anchor() const { return originPoint; }

signals:
    void sizeChange(int w, int h);
    void postionChange(int x, int y);
    void doubleClick();
    // Confirmation refused: a w x h selection is too small to record.
    void refused(int w, int h);

public slots:
    void onMouseChange(int x, int y);
    void onSaveScreen();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Direction getRegion(const QPoint &point);

    int edgeMargin = SelectionGeometry::EdgeMargin;
    Direction direction = SelectionGeometry::Inside;
    QPoint originPoint;
    bool isPressed = false;
    QPoint movePos;
    QPolygon listMarker;
    std::shared_ptr<QPixmap> originPainting;
    QRect currentRect;
    bool shown = false;
};
