#include "recorder/DlgConcat.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QMouseEvent>
#include <QTimer>

#include "ui_DlgConcat.h"

DlgConcat::DlgConcat(const QString &outputPath, const QStringList &segmentList, QWidget *parent)
    : QDialog(parent), ui(new Ui::DlgConcat), joiner(outputPath, segmentList) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    const QWidget *desktop = QApplication::desktop();
    move((desktop->width() - width()) / 2, (desktop->height() - height()) / 2);
    setFixedSize(DialogWidth, DialogHeight);
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);

    connect(&joiner, &SegmentJoiner::progress, ui->progressBar, &QProgressBar::setValue);
    connect(&joiner, &SegmentJoiner::finished, this, &DlgConcat::onFinished);
    if (!joiner.start())
        endEarly(joiner.errorText());
}

DlgConcat::~DlgConcat() {
    joiner.disconnect(this);
    delete ui;
}

void DlgConcat::reject() {
    if (ended)
        QDialog::reject();
}

void DlgConcat::endEarly(const QString &why) {
    qDebug().noquote() << "join not started:" << why;
    // The owner's exec() has not begun yet: close from its event loop, and
    // exec() itself returns at once when it comes too late for that.
    ended = true;
    QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
}

int DlgConcat::exec() {
    if (ended)
        return succeeded() ? QDialog::Accepted : QDialog::Rejected;
    return QDialog::exec();
}

void DlgConcat::onFinished(bool success) {
    ended = true;
    done(success ? QDialog::Accepted : QDialog::Rejected);
}

void DlgConcat::mousePressEvent(QMouseEvent *event) {
    QDialog::mousePressEvent(event);
    dragOffset = event->pos();
    dragging = true;
}

void DlgConcat::mouseReleaseEvent(QMouseEvent *event) {
    QDialog::mouseReleaseEvent(event);
    dragging = false;
}

void DlgConcat::mouseMoveEvent(QMouseEvent *event) {
    QDialog::mouseMoveEvent(event);
    if (dragging)
        move(event->globalPos() - dragOffset);
}
