#pragma once

#include "WatermarkSettings.h"

#include <QDialog>
#include <QPoint>
#include <QString>

namespace Ui {
class Watermark;
}

// Edits the main window's watermark record in place: none, a text (size,
// colour, corner) or a PNG picture (corner). An imported picture is copied
// at once to "water.png", the name the encoder's overlay reads.
class Watermark : public QDialog {
    Q_OBJECT

public:
    // Builds, loads and shows the dialog; the caller then runs exec().
    Watermark(WatermarkSettings *settings, QWidget *parent);
    ~Watermark() override;

    // File name every copy of the imported picture gets.
    static const char *const kPictureName;

    // Copies source to "water.png" in the current directory and, when it
    // differs, in the application's folder. Returns the error message, or an
    // empty text on success.
    static QString copyPicture(const QString &source);
    // The same with both folders given.
    static QString copyPicture(const QString &source, const QString &appDir,
                               const QString &currentDir);

private slots:
    void on_btn_close_clicked();
    void on_btn_cancel_clicked();
    void on_btn_ok_clicked();
    void on_btn_pic_clicked();
    void on_textChanged(const QString &text);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void loadSettings();
    void showMessage(const QString &text);

    Ui::Watermark *ui;
    WatermarkSettings *settings;
    bool dragging = false;
    QPoint dragOffset;
};
