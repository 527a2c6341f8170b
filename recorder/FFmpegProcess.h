#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include "platform/ChildProcess.h"
#include "recorder/EncoderEnd.h"

// One run of the external encoder: start from one command string, forward its
// console text, stop it politely ("q") and report its end.
class FFmpegProcess : public QObject {
    Q_OBJECT
public:
    enum Result {
        Ok = 0,
        AlreadyRunning = -2,
        NotRunning = -3,
        DidNotEnd = -10,
        DidNotStart = -11,
    };

    FFmpegProcess();
    ~FFmpegProcess() override;

    Result start(const QString &command);
    // Asks the encoder to end and returns at once (Ok: the end is under way,
    // again Ok while it is): "q", later terminate, at last kill. The end
    // comes as sig_finished.
    Result stop();
    // The same end, waited for here (about 5 s at most): for the program's
    // close. Ok once it has ended; DidNotEnd when not even kill ended it.
    Result stopAndWait();
    // Whether a stop is under way, and how far it had to go.
    bool stopping() const { return !ending.isNull(); }
    EncoderEnd::Step stopStep() const { return ending ? ending->step() : EncoderEnd::Step::Asked; }
    // The start of the console text (the banner and what follows it).
    QString output() const;
    // The last lines of the console text: where the encoder says why it ended.
    QString tail() const;
    // How the last run ended (valid after sig_finished); the join uses it.
    int exitCode() const { return lastExitCode; }
    QProcess::ExitStatus exitStatus() const { return lastExitStatus; }
    // Operating-system id of the running encoder, 0 when none runs.
    qint64 processId() const { return process ? process->processId() : 0; }

signals:
    void sig_readyRead(QString text);
    void sig_finished();

public slots:
    void on_readyRead();
    void on_finished(int exitCode, QProcess::ExitStatus status);

private:
    ChildProcess *process = nullptr;
    QPointer<EncoderEnd> ending; // the running encoder's stop, once asked
    int running = 0;
    QString outputBuffer;
    bool encoding = false; // a progress line has come: past ffmpeg's start-up
    QString tailBuffer;
    int lastExitCode = -1;
    QProcess::ExitStatus lastExitStatus = QProcess::CrashExit;
};
