#pragma once

// Answers the program's modal dialogs while a test waits in code that runs
// them: every dialog that comes up is recorded (its text) and answered by
// clicking the button named in the queue of answers ("btnOk" when the queue
// is empty). The join's progress dialog asks nothing and closes by itself:
// it is left alone.
//
// One question can be held open: when a dialog with the text holdText shows,
// whileOpen runs once (the test acts while the program waits on it), and the
// dialog is answered only once answerWhen holds.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class ModalDriver : public QObject {
public:
    explicit ModalDriver(QStringList answers = {});

    QStringList texts; // texts of the dialogs seen, in order
    QStringList answers;

    QString holdText;
    std::function<void()> whileOpen;
    std::function<bool()> answerWhen;

    // When set, a picture of each dialog before it is answered, saved as
    // <screenshotPrefix><number of texts so far>.png, to look at how it reads.
    QString screenshotPrefix;

private:
    void poll();

    QTimer timer;
    bool acted = false;
    // Guarded: a later dialog at the address of a deleted one is a new one.
    QList<QPointer<QWidget>> seen;
    QList<QPointer<QWidget>> answered;
};
