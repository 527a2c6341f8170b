#include "dialogs/VideoMessage.h"

#include "ui_VideoMessage.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {
// Gap between the main window's lower edge and the strip.
constexpr int kGapBelow = 3;

QString textPartLost() {
    return QStringLiteral("已保存（部分录像丢失）");
}
} // namespace

VideoMessage::VideoMessage(const QString &fullPath)
    : QWidget(nullptr), ui(std::make_unique<Ui::VideoMessage>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    show();
    filePath = fullPath;
    ui->text_filename->setText(QFileInfo(filePath).fileName());
}

VideoMessage::~VideoMessage() = default;

void VideoMessage::moveBelow(int x, int bottom) {
    move(x, bottom + kGapBelow);
}

void VideoMessage::markPartLost() {
    ui->label->setText(textPartLost());
    // The longer word would squeeze the file's name: the strip grows instead.
    resize(qMax(width(), sizeHint().width()), height());
}

void VideoMessage::on_btn_open_clicked() {
    // The player's outcome is not ours to judge; the strip stays either way.
    QDesktopServices::openUrl(QUrl::fromLocalFile(filePath));
}

void VideoMessage::on_btn_close_clicked() {
    emit sig_closeVMsg();
}
