#pragma once

#include <QRect>
#include <QWidget>

#include <memory>

namespace Ui {
class ScreenCapture;
}

// Entry to region selection and the green frame around the recorded region.
// Creating it opens the selection overlay; once a region is confirmed the
// frame sits just outside it, on top, and `screenSelect` reports the region.
class ScreenCapture : public QWidget {
    Q_OBJECT
public:
    explicit ScreenCapture(QWidget *parent = nullptr);
    ~ScreenCapture() override;

signals:
    void screenSelect(QRect rect);
    // The overlay closed without a region.
    void selectionCancelled();

private slots:
    void screenShotClose(QRect rect);

private:
    std::unique_ptr<Ui::ScreenCapture> ui;
};
