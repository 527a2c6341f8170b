/*
 * Polls every 30 ms for the active modal widget and answers it by clicking the next queued button,
 * or btnOk when the queue is empty. Without that button it rejects or closes the modal. Each
 * modal's text is recorded once, and a DlgConcat is left alone. A modal showing holdText first
 * runs whileOpen once, then waits until answerWhen agrees.
 */
#include "ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QTextEdit>

ModalDriver::ModalDriver(QStringList answers) : answers(std::move(answers)) {
    timer.setInterval(30);
    connect(&timer, &QTimer::timeout, this, &ModalDriver::poll);
    timer.start();
}

void ModalDriver::poll() {
    QWidget *modal = QApplication::activeModalWidget();
    // answered holds every modal already acted on, so one still closing is not answered twice.
    if (!modal || !modal->isVisible() || answered.contains(modal) || modal->inherits("DlgConcat"))
        return;
    auto *edit = modal->findChild<QTextEdit *>(QStringLiteral("textEdit"));
    const QString text =
        edit ? edit->toPlainText() : QString::fromLatin1(modal->metaObject()->className());
    if (!seen.contains(modal)) {
        seen << modal;
        texts << text;
    }
    // The first poll of the held modal only runs whileOpen. Later polls answer once answerWhen,
    // when set, returns true.
    if (whileOpen && text == holdText) {
        if (!acted) {
            acted = true;
            whileOpen();
            return;
        }
        if (answerWhen && !answerWhen())
            return;
    }
    answered << modal;
    if (!screenshotPrefix.isEmpty()) {
        // Numbered by the count of texts seen. With prefix "shots/d", the third modal is saved as
        // shots/d3.png.
        const QString file = screenshotPrefix + QString::number(texts.size()) + ".png";
        QDir().mkpath(QFileInfo(file).path());
        modal->grab().save(file);
    }
    const QString button = answers.isEmpty() ? QStringLiteral("btnOk") : answers.takeFirst();
    if (auto *b = modal->findChild<QAbstractButton *>(button))
        b->click();
    else if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
}
