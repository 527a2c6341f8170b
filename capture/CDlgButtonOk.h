/*
 * Declares the confirm bar's fixed dimensions, the accessors through which the overlay connects
 * the buttons' clicked signals, and the slots fed by the selection's move and resize signals.
 */
#pragma once

#include <QWidget>
#include <memory>

class QPushButton;

// Confirm bar under the selection's bottom-right corner: "完成" and "取消".
class CDlgButtonOk : public QWidget {
    Q_OBJECT
public:
    static constexpr int BarWidth = 150;
    static constexpr int BarHeight = 36;
    static constexpr int ButtonWidth = 60;
    static constexpr int ButtonHeight = 28;

    explicit CDlgButtonOk(QWidget *parent = nullptr);

    QPushButton *okButton() const { return btnOk; }
    QPushButton *cancelButton() const { return btnCancel; }

public slots:
    // Both slots ignore their arguments and reposition from the shared selection rectangle.
    void onPostionChange(int x = 0, int y = 0);
    void onSizeChange(int w = 0, int h = 0);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    std::shared_ptr<QPixmap> backgroundPixmap;
    QWidget *parentScreen = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;
};
