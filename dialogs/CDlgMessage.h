#pragma once

#include <QDialog>

#include <memory>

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

    // A notice shows OK only; a question OK and Cancel.
    CDlgMessage(QWidget *parent, Kind kind, const QString &text);
    // The same with the kind as a number: 1 is a notice, any other value a question.
    CDlgMessage(QWidget *parent, int kind, const QString &text);
    ~CDlgMessage() override;

    // Set only by the OK button, just before the dialog closes.
    bool okChosen = false;
    // Set only by the Cancel button: closing with the title bar's cross is
    // no answer, which matters where Cancel itself does something.
    bool cancelChosen = false;

private slots:
    void on_btnTopClose_clicked();
    void on_btnOk_clicked();
    void on_btnCancel_clicked();

private:
    std::unique_ptr<Ui::CDlgMessage> ui;
};
