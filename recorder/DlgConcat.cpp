#include "recorder/DlgConcat.h"

#include <QDebug>
#include <QTimer>

#include "ui_DlgConcat.h"
#include "widgets/Centring.h"
#include "widgets/WindowDrag.h"

DlgConcat::DlgConcat(const QString &outputPath, const QStringList &segmentList, QWidget *parent)
    : QDialog(parent), ui(new Ui::DlgConcat), joiner(outputPath, segmentList) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Centred at the form's own size, then fixed to the designed one.
    Centring::centreOnDesktop(this);
    setFixedSize(DialogWidth, DialogHeight);
    WindowDrag::install(this);
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);

    connect(&joiner, &SegmentJoiner::progress, ui->progressBar, &QProgressBar::setValue);
    connect(&joiner, &SegmentJoiner::encoderOutput, this, &DlgConcat::on_ReadyRead);
    connect(&joiner, &SegmentJoiner::finished, this, &DlgConcat::on_FinishFFmpeg);
    if (!joiner.start())
        endEarly(joiner.errorText());
}

DlgConcat::~DlgConcat() {
    joiner.disconnect(this);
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

void DlgConcat::on_FinishFFmpeg() {
    ended = true;
    done(joiner.succeeded() ? QDialog::Accepted : QDialog::Rejected);
}

// The slot's signature is the one its callers know it by.
void DlgConcat::on_ReadyRead(QString text) { // NOLINT(performance-unnecessary-value-param)
    qDebug().noquote() << text;
}
