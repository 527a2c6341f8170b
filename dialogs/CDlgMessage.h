#pragma once

#include <QDialog>
#include <QPoint>

namespace Ui {
class CDlgMessage;
}

// The program's one message box: a green title strip, a warning picture, the
// message and one (notice) or two (question) buttons. Callers run it with
// exec() and then read okChosen; the result code of exec() means nothing.
class CDlgMessage : public QDialog {
    Q_OBJECT

public:
    enum Kind { Notice = 1, Question = 2 };

    // kind 1: notice with OK only; any other kind: OK and Cancel.
    CDlgMessage(QWidget *parent, int kind, const QString &text);
    ~CDlgMessage() override;

    // Set only by the OK button, just before the dialog closes.
    bool okChosen = false;
    // Set only by the Cancel button: closing with the title bar's cross is
    // no answer, which matters where Cancel itself does something.
    bool cancelChosen = false;

    // Top-left corner that centres a dialog of this size on a desktop of that size.
    static QPoint centredOn(const QSize &desktop, const QSize &dialog);

private slots:
    void on_btnTopClose_clicked();
    void on_btnOk_clicked();
    void on_btnCancel_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    Ui::CDlgMessage *ui;
    bool dragging = false;
    QPoint dragOffset;
};
