#include "dialogs/Watermark.h"

#include "dialogs/CDlgMessage.h"
#include "recorder/WatermarkFiles.h"
#include "ui_Watermark.h"
#include "widgets/StyleSheet.h"
#include "widgets/WindowDrag.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>

#include <iterator>

namespace {

// Each list's index is the record's value (and the encoder's filter text):
// the order is that of the enums.
const char *const kColours[] = {"黑色", "白色", "红色", "黄色", "绿色"};
static_assert(std::size(kColours) == WatermarkSettings::Green + 1, "one item per colour");
const char *const kCorners[] = {"右上角", "左上角", "右下角", "左下角"};
static_assert(std::size(kCorners) == WatermarkSettings::BottomLeft + 1, "one item per corner");
const char kStyleSheet[] = ":/Resources/Watermark.css";

QString noPictureMessage(int code) {
    return QStringLiteral("图片文件不存在！\n错误代码：%1").arg(code);
}
const int kChooserCancelled = 80;
const int kChosenFileMissing = 81;

QString removeFailedMessage() {
    return QStringLiteral("图片文件操作失败！\n错误代码：82\n");
}
QString copyFailedMessage() {
    return QStringLiteral("图片文件打开失败！\n错误代码：83\n");
}
// Joined, not formatted: the path and the reader's words are not ours.
QString notAPictureMessage(const QString &file, const QString &reason) {
    return QStringLiteral("无法读取水印图片：\n") + QDir::toNativeSeparators(file) +
           QStringLiteral("\n") + reason + QStringLiteral("\n请选择一张完好的图片（PNG、JPG等）。");
}

QString readerProblem(QImageReader::ImageReaderError error) {
    switch (error) {
    case QImageReader::UnsupportedFormatError:
        return QStringLiteral("这不是图片文件，或图片格式不受支持。");
    case QImageReader::FileNotFoundError:
    case QImageReader::DeviceError:
        return QStringLiteral("文件无法打开。");
    default:
        return QStringLiteral("图片文件已损坏。");
    }
}

// Sizes a text watermark can be drawn at: smaller is unreadable, larger
// fills more than a screen.
const int kMinFontSize = 6;
const int kMaxFontSize = 300;
QString badFontSizeMessage() {
    return QStringLiteral("字体大小须是%1到%2之间的整数。")
        .arg(QString::number(kMinFontSize), QString::number(kMaxFontSize));
}

// True when both name the same existing file (links and "." parts resolved).
bool sameFile(const QString &a, const QString &b) {
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

Watermark::Watermark(WatermarkSettings *watermarkSettings, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::Watermark>()), settings(watermarkSettings) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowModality(Qt::WindowModal);
    WindowDrag::install(this);
    StyleSheet::apply(this, QString::fromLatin1(kStyleSheet));
    loadSettings();
    show();
}

Watermark::~Watermark() = default;

void Watermark::loadSettings() {
    ui->edit_pic->setReadOnly(true);
    // Digits only; the range is checked on OK, where an empty field is refused too.
    ui->edit_fontSize->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this));
    for (const char *colour : kColours)
        ui->cbox_fontColor->addItem(QString::fromUtf8(colour));
    for (const char *corner : kCorners)
        ui->cbox_posText->addItem(QString::fromUtf8(corner));
    for (const char *corner : kCorners)
        ui->cbox_posPic->addItem(QString::fromUtf8(corner));

    ui->edit_pic->setText(settings->pic);
    ui->edit_fontSize->setText(QString::number(settings->fontSize));
    ui->cbox_fontColor->setCurrentIndex(settings->fontColor);
    ui->cbox_posText->setCurrentIndex(settings->posText);
    ui->edit_text->setText(settings->text);
    ui->cbox_posPic->setCurrentIndex(settings->posPic);

    // Connected only now, so loading the text leaves the mode alone.
    connect(ui->edit_text, &QLineEdit::textChanged, this, &Watermark::on_textChanged,
            Qt::UniqueConnection);

    switch (settings->mode) {
    case WatermarkSettings::NoWatermark:
        ui->radio_none->setChecked(true);
        break;
    case WatermarkSettings::PictureWatermark:
        ui->radio_pic->setChecked(true);
        break;
    case WatermarkSettings::TextWatermark:
        ui->radio_text->setChecked(true);
        break;
    default:
        break;
    }
}

void Watermark::on_textChanged(const QString &text) {
    if (text.isEmpty())
        ui->radio_none->setChecked(true);
    else
        ui->radio_text->setChecked(true);
}

bool Watermark::readFontSize(int *size) {
    bool ok = false;
    const int typed = ui->edit_fontSize->text().toInt(&ok, 10);
    if (ok && typed >= kMinFontSize && typed <= kMaxFontSize) {
        *size = typed;
        return true;
    }
    return false;
}

void Watermark::on_btn_ok_clicked() {
    int fontSize = settings->fontSize;
    // A size that is no number drew no watermark at all: refused while the
    // text is what is chosen; otherwise the last good size stays.
    if (!readFontSize(&fontSize) && ui->radio_text->isChecked()) {
        showMessage(badFontSizeMessage());
        ui->edit_fontSize->setFocus();
        ui->edit_fontSize->selectAll();
        return;
    }
    if (ui->radio_none->isChecked())
        settings->mode = WatermarkSettings::NoWatermark;
    else if (ui->radio_text->isChecked())
        settings->mode = WatermarkSettings::TextWatermark;
    else if (ui->radio_pic->isChecked())
        settings->mode = WatermarkSettings::PictureWatermark;
    settings->text = ui->edit_text->text();
    settings->fontSize = fontSize;
    settings->fontColor = ui->cbox_fontColor->currentIndex();
    settings->posText = ui->cbox_posText->currentIndex();
    settings->pic = ui->edit_pic->text();
    settings->posPic = ui->cbox_posPic->currentIndex();
    close();
}

void Watermark::on_btn_cancel_clicked() {
    close();
}

void Watermark::on_btn_close_clicked() {
    close();
}

void Watermark::on_btn_pic_clicked() {
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("选择水印图片(.png格式)"), QStringLiteral("/home"),
        QStringLiteral("All Formats (*.png);;PNG (*.png);;All Files (*.*)"));
    if (chosen.isEmpty()) {
        showMessage(noPictureMessage(kChooserCancelled));
        return;
    }
    if (!QFileInfo::exists(chosen)) {
        showMessage(noPictureMessage(kChosenFileMissing));
        return;
    }
    bool notAPicture = false;
    const QString error = copyPicture(chosen, &notAPicture);
    if (!error.isEmpty()) {
        showMessage(error);
        // Refused before the old copy was touched: the choice stays as it was.
        if (!notAPicture)
            ui->radio_none->setChecked(true);
        return;
    }
    ui->edit_pic->setText(QFileInfo(chosen).fileName());
    ui->radio_pic->setChecked(true);
}

void Watermark::showMessage(const QString &text) {
    CDlgMessage message(this, CDlgMessage::Notice, text);
    message.exec();
}

QSize Watermark::largestFrame() {
    QRect desktop;
    qreal ratio = 1.0;
    for (const QScreen *screen : QGuiApplication::screens()) {
        desktop |= screen->geometry();
        ratio = qMax(ratio, screen->devicePixelRatio());
    }
    return desktop.size() * ratio;
}

QString Watermark::copyPicture(const QString &source, bool *notAPicture) {
    return copyPicture(source, QFileInfo(WatermarkFiles::picturePath()).path(), largestFrame(),
                       notAPicture);
}

QString Watermark::copyPicture(const QString &source, const QString &folder, const QSize &frame,
                               bool *notAPicture) {
    // Read before anything is replaced: a file that is no picture failed
    // only at the recording's start, in the encoder's words.
    QImageReader reader(source);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    const QSize fitted = WatermarkFiles::fittedPictureSize(size, frame);
    // A huge picture is decoded straight to the size it is stored at: the
    // encoder held an 8000 x 8000 one whole for every frame.
    if (fitted != size)
        reader.setScaledSize(fitted);
    // Kept byte for byte only as a PNG of its own size: the recording reads
    // the copy's size from its PNG header.
    const bool keepBytes = fitted == size && reader.format() == "png";
    const QImage picture = reader.read();
    if (notAPicture)
        *notAPicture = picture.isNull();
    if (picture.isNull())
        return notAPictureMessage(source, readerProblem(reader.error()));

    QDir().mkpath(folder); // a failure shows as the copy's own
    const QString target = QDir(folder).filePath(WatermarkFiles::pictureName());
    // The picture chosen may be the copy itself: removing it first would
    // destroy it, and it is in place already.
    if (sameFile(source, target) && keepBytes)
        return QString();
    const QFileInfo current(target);
    if (!sameFile(source, target) && (current.exists() || current.isSymLink()) &&
        !QFile::remove(target))
        return removeFailedMessage();
    if (keepBytes)
        return QFile::copy(source, target) ? QString() : copyFailedMessage();
    // Stored as PNG whatever it came as: the copy's name says PNG.
    return picture.save(target, "PNG") ? QString() : copyFailedMessage();
}
