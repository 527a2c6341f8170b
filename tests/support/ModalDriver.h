#pragma once

// Answers the program's modal message dialogs while a test waits in code that
// runs them: every dialog that comes up is recorded (its text) and answered
// by clicking the button named in the queue of answers ("btnOk" when the
// queue is empty). The join's progress dialog asks nothing and closes by
// itself: it is left alone.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>

class ModalDriver : public QObject {
public:
    explicit ModalDriver(QStringList answers = {}) : answers(std::move(answers)) {
        timer.setInterval(30);
        QObject::connect(&timer, &QTimer::timeout, this, &ModalDriver::poll);
        timer.start();
    }

    QStringList texts; // texts of the dialogs seen, in order
    QStringList answers;

private:
    void poll() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == handled || modal->inherits("DlgConcat"))
            return;
        auto *text = modal->findChild<QTextEdit *>(QStringLiteral("textEdit"));
        texts << (text ? text->toPlainText() : modal->metaObject()->className());
        const QString button = answers.isEmpty() ? QStringLiteral("btnOk") : answers.takeFirst();
        handled = modal;
        if (auto *b = modal->findChild<QAbstractButton *>(button))
            b->click();
        else if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QTimer timer;
    QPointer<QWidget> handled; // a dialog at the same address later is a new one
};
