#pragma once

#include "recorder/WatermarkSettings.h"

#include <QDialog>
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

    // Copies source to "water.png" in the program's data folder. Returns the
    // error message, or an empty text on success.
    static QString copyPicture(const QString &source);
    // The same into another folder (made when missing).
    static QString copyPicture(const QString &source, const QString &folder);

private slots:
    void on_btn_close_clicked();
    void on_btn_cancel_clicked();
    void on_btn_ok_clicked();
    void on_btn_pic_clicked();
    void on_textChanged(const QString &text);

private:
    void loadSettings();
    void showMessage(const QString &text);

    std::unique_ptr<Ui::Watermark> ui;
    WatermarkSettings *settings;
};
