#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class VideoMessage;
}

// Thin green strip under the main window once a recording is saved: the
// file's name, a button that opens the file and one that closes the strip.
class VideoMessage : public QWidget {
    Q_OBJECT

public:
    explicit VideoMessage(const QString &filePath);
    ~VideoMessage() override;

    // Top-left corner to (x, bottom + 3): just below a window whose lower edge is bottom.
    void moveBelow(int x, int bottom);

    QString path() const { return filePath; }
    // Says that part of the recording is missing from the file (what exactly
    // the user was told in a message).
    void markPartLost();

signals:
    void sig_closeVMsg();

private slots:
    void on_btn_open_clicked();
    void on_btn_close_clicked();

private:
    std::unique_ptr<Ui::VideoMessage> ui;
    QString filePath;
};
