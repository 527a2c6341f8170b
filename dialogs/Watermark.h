#pragma once

#include "recorder/WatermarkSettings.h"

#include <QDialog>
#include <QSize>
#include <QString>

#include <memory>

namespace Ui {
class Watermark;
}

// Edits the main window's watermark record in place: none, a text (size,
// colour, corner) or a PNG picture (corner). An imported picture is copied
// at once to "water.png" in the program's data folder, where the encoder's
// overlay reads it.
class Watermark : public QDialog {
    Q_OBJECT

public:
    // Builds, loads and shows the dialog; the caller then runs exec().
    Watermark(WatermarkSettings *settings, QWidget *parent);
    ~Watermark() override;

    // Copies the picture source to "water.png" in the program's data folder,
    // scaled down when it is larger than the desktop leaves room for. Returns
    // the error message (a file that is no readable picture is named), or an
    // empty text on success.
    // notAPicture tells that the source was refused before anything was touched.
    static QString copyPicture(const QString &source, bool *notAPicture = nullptr);
    // The same into another folder (made when missing), for a frame of the
    // given size.
    static QString copyPicture(const QString &source, const QString &folder, const QSize &frame,
                               bool *notAPicture = nullptr);
    // The largest frame a recording can have: the whole desktop, in pixels.
    static QSize largestFrame();

private slots:
    void on_btn_close_clicked();
    void on_btn_cancel_clicked();
    void on_btn_ok_clicked();
    void on_btn_pic_clicked();
    void on_textChanged(const QString &text);

private:
    void loadSettings();
    void showMessage(const QString &text);
    // The font size typed, when it is one; a message naming the field otherwise.
    bool readFontSize(int *size);

    std::unique_ptr<Ui::Watermark> ui;
    WatermarkSettings *settings;
};
