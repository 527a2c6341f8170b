#pragma once

// Answers the program's message dialogs, and only those (a join dialog runs
// to its own end), with the buttons queued ("btnOk" when none is left), and
// keeps their texts.
#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>

#include "dialogs/CDlgMessage.h"

class MessageAnswers : public QObject {
public:
    explicit MessageAnswers(QStringList answers = {}) : answers(std::move(answers)) {
        connect(&timer, &QTimer::timeout, this, &MessageAnswers::poll);
        timer.start(30);
    }
    QStringList texts;

private:
    void poll() {
        auto *dialog = qobject_cast<CDlgMessage *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || dialog == handled)
            return;
        handled = dialog;
        texts << dialog->findChild<QTextEdit *>("textEdit")->toPlainText();
        const QString name = answers.isEmpty() ? QStringLiteral("btnOk") : answers.takeFirst();
        dialog->findChild<QAbstractButton *>(name)->click();
    }
    QStringList answers;
    QTimer timer;
    QPointer<CDlgMessage> handled; // a dialog at the same address later is a new one
};
