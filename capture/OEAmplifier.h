#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>
#include <memory>

// Invisible square that keeps its place beside the cursor over the overlay.
class OEAmplifier : public QWidget {
    Q_OBJECT
public:
    static constexpr int BaseSide = 122;
    static constexpr int BaseImageHeight = 90;

    explicit OEAmplifier(std::shared_ptr<QPixmap> originPainting, QWidget *parent = nullptr);

public slots:
    void onSizeChange(int w, int h);
    void onPostionChange(int x, int y);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The size the overlay reports (the selection's, or a found window's),
    // kept as the interface has it; the magnified picture does not use it.
    QSize screenSize;
    QPoint cursorPoint;
    int sideWidth = 0;
    int imageHeight = 0;
    std::shared_ptr<QPixmap> originPainting;
};
