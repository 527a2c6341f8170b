#pragma once

#include <QString>
#include <QWidget>
#include <memory>

// Size label shown just above the selection: "W x H  双击完成", or why the
// selection cannot be taken.
class OERect : public QWidget {
    Q_OBJECT
public:
    static constexpr int BaseWidth = 200;
    static constexpr int BaseHeight = 24;

    explicit OERect(QWidget *parent = nullptr);

    QString text() const { return info; }

public slots:
    void onPostionChange(int x, int y);
    void onSizeChange(int w, int h);
    // Says that a w x h selection is too small to record.
    void onRefused(int w, int h);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<QPixmap> backgroundPixmap;
    QSize normalSize; // for the selection's size; wider while it says why not
    QString info;
};
