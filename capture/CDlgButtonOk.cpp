/*
 * Builds the overlay's confirm bar, a dark translucent strip of fixed size that holds the two
 * buttons and stays hidden until the overlay shows it. Its slots ignore their arguments and reread
 * SelectionState::lastSelectionRect. This works because OEScreen stores that rectangle before it
 * emits sizeChange or postionChange. place() then asks SelectionGeometry::barPos for a spot inside
 * the parent's rect.
 */
#include "capture/CDlgButtonOk.h"

#include "capture/SelectionGeometry.h"
#include "capture/SelectionState.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace {
const QColor kBackground(8, 8, 8, 160);

// The pressed state repeats the normal one and adds 2px of left and top padding, so the label
// shifts while it is held.
const char kOkSheet[] =
    "QPushButton{border-radius:5px;font:9pt \"微软雅黑\";color:rgb(255,255,255);"
    "background-color:rgb(58,187,138);}"
    "QPushButton:pressed{border-radius:5px;font:9pt \"微软雅黑\";color:rgb(255,255,255);"
    "background-color:rgb(58,187,138);padding-left:2px;padding-top:2px;}";
const char kCancelSheet[] =
    "QPushButton{border-radius:5px;font:9pt \"微软雅黑\";color:rgb(58,187,138);"
    "background-color:rgb(255,255,255);}"
    "QPushButton:pressed{border-radius:5px;font:9pt \"微软雅黑\";color:rgb(58,187,138);"
    "background-color:rgb(255,255,255);padding-left:2px;padding-top:2px;}";
} // namespace

CDlgButtonOk::CDlgButtonOk(QWidget *parent) : QWidget(parent), parentScreen(parent) {
    setFixedSize(BarWidth, BarHeight);
    backgroundPixmap = std::make_shared<QPixmap>(BarWidth, BarHeight);
    backgroundPixmap->fill(kBackground);

    btnOk = new QPushButton(QStringLiteral("完成"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setFixedSize(ButtonWidth, ButtonHeight);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setFixedSize(ButtonWidth, ButtonHeight);

    setCursor(Qt::ArrowCursor);
    auto *layout = new QHBoxLayout(this);
    // The buttons take 2 + 60 + 2 + 60 + 2 = 126 of the bar's 150 pixels across and 2 + 28 + 2 =
    // 32 of its 36 down, so both fit.
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(btnOk);
    layout->addWidget(btnCancel);

    btnOk->setStyleSheet(QString::fromUtf8(kOkSheet));
    btnCancel->setStyleSheet(QString::fromUtf8(kCancelSheet));
    hide();
}

void CDlgButtonOk::onPostionChange(int, int) {
    place();
}

void CDlgButtonOk::onSizeChange(int, int) {
    place();
}

void CDlgButtonOk::place() {
    // Without a parent, barPos is given an empty desktop rectangle.
    const QRect desktop = parentScreen ? parentScreen->rect() : QRect();
    const QPoint pos =
        SelectionGeometry::barPos(SelectionState::lastSelectionRect, size(), desktop);
    raise();
    move(pos);
}

void CDlgButtonOk::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.drawPixmap(rect(), *backgroundPixmap);
    painter.end();
    QWidget::paintEvent(event);
}
