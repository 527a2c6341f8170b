#include "dialogs/CDlgMessage.h"

#include "ui_CDlgMessage.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

CDlgMessage::CDlgMessage(QWidget *parent, int kind, const QString &text)
    : QDialog(parent), ui(new Ui::CDlgMessage) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowModality(Qt::WindowModal);

    // Plain text keeps its line breaks; text that looks like rich text shows as such.
    ui->textEdit->setText(text);
    if (kind == Notice)
        ui->btnCancel->hide();

    // Centred on the whole desktop, not on the parent.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen)
        move(centredOn(screen->virtualSize(), size()));
    show();
}

CDlgMessage::~CDlgMessage() {
    delete ui;
}

QPoint CDlgMessage::centredOn(const QSize &desktop, const QSize &dialog) {
    return QPoint((desktop.width() - dialog.width()) / 2, (desktop.height() - dialog.height()) / 2);
}

void CDlgMessage::on_btnTopClose_clicked() {
    close();
}

void CDlgMessage::on_btnOk_clicked() {
    okChosen = true;
    close();
}

void CDlgMessage::on_btnCancel_clicked() {
    cancelChosen = true;
    close();
}

void CDlgMessage::mousePressEvent(QMouseEvent *event) {
    QDialog::mousePressEvent(event);
    dragOffset = event->pos();
    dragging = true;
}

void CDlgMessage::mouseReleaseEvent(QMouseEvent *event) {
    QDialog::mouseReleaseEvent(event);
    dragging = false;
}

void CDlgMessage::mouseMoveEvent(QMouseEvent *event) {
    QDialog::mouseMoveEvent(event);
    if (dragging)
        move(event->globalPos() - dragOffset);
}
