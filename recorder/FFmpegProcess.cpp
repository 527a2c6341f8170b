#include "recorder/FFmpegProcess.h"

#include "platform/ChildProcess.h"
#include "recorder/DeviceListing.h"
#include "recorder/EncoderReaper.h"

namespace {
constexpr int StartTimeoutMs = 30000;
constexpr int BufferLimitChars = 2048; // the buffer keeps the start of the text
// The encoder states its error last, after thousands of characters of banner,
// stream list and progress: the end of the text is kept as well.
constexpr int TailLimitChars = 8192;
constexpr int RunAndCollectEndMs = 30000;

} // namespace

void FFmpegProcess::killAndReap(QProcess *process) {
    if (process->state() == QProcess::NotRunning)
        return;
    process->kill();
    process->waitForFinished(EncoderEnd::KillWaitMs);
}

// Three double quotes in a row are one literal quote.
bool FFmpegProcess::startCommand(QProcess *process, const QString &command) {
    QStringList arguments = QProcess::splitCommand(command);
    if (arguments.isEmpty())
        return false;
    const QString program = arguments.takeFirst();
    process->start(program, arguments, QIODevice::ReadWrite);
    return process->waitForStarted(StartTimeoutMs);
}

FFmpegProcess::FFmpegProcess() = default;

FFmpegProcess::~FFmpegProcess() {
    // Deleted while its encoder runs: the reaper ends it politely, so the
    // file stays playable, without holding up the owner's thread. The owner
    // is going away, so it is not told about this end.
    const auto processes = findChildren<ChildProcess *>(QString(), Qt::FindDirectChildrenOnly);
    for (ChildProcess *p : processes) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->disconnect(this);
        EncoderReaper::adopt(p, p == process && encoding);
    }
}

FFmpegProcess::Result FFmpegProcess::start(const QString &command) {
    if (running == 1)
        return AlreadyRunning;

    process = new ChildProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::readyReadStandardOutput, this, &FFmpegProcess::on_readyRead);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &FFmpegProcess::on_finished);
    outputBuffer.clear();
    ending = nullptr;
    encoding = false;
    tailBuffer.clear();
    lastExitCode = -1;
    lastExitStatus = QProcess::CrashExit;

    if (!startCommand(process, command)) {
        killAndReap(process);
        delete process;
        process = nullptr;
        return DidNotStart;
    }
    running = 1;
    return Ok;
}

FFmpegProcess::Result FFmpegProcess::stop() {
    if (running != 1 || !process)
        return NotRunning;
    if (!ending)
        ending = new EncoderEnd(process, encoding);
    return Ok;
}

FFmpegProcess::Result FFmpegProcess::stopAndWait() {
    if (stop() != Ok)
        return NotRunning;
    // The end is reported from inside the wait (sig_finished).
    return ending->waitForEnd() ? Ok : DidNotEnd;
}

QString FFmpegProcess::output() const {
    return outputBuffer;
}

QString FFmpegProcess::tail() const {
    return tailBuffer.right(TailLimitChars);
}

QString FFmpegProcess::runAndCollect(const QString &command) {
    return runAndCollect(command, RunAndCollectEndMs);
}

QString FFmpegProcess::runAndCollect(const QString &command, int endTimeoutMs) {
    DeviceListing run;
    if (!run.start(command))
        return QString();
    return run.result(endTimeoutMs);
}

void FFmpegProcess::on_readyRead() {
    auto *source = qobject_cast<QProcess *>(sender());
    if (!source)
        source = process;
    if (!source)
        return;
    const QString chunk = QString::fromUtf8(source->readAllStandardOutput());
    if (chunk.isEmpty())
        return;
    if (outputBuffer.size() < BufferLimitChars)
        outputBuffer += chunk;
    if (!encoding && chunk.contains(QLatin1String(" time=")))
        encoding = true;
    tailBuffer += chunk;
    if (tailBuffer.size() > 2 * TailLimitChars)
        tailBuffer.remove(0, tailBuffer.size() - TailLimitChars);
    emit sig_readyRead(chunk);
}

void FFmpegProcess::on_finished(int exitCode, QProcess::ExitStatus status) {
    lastExitCode = exitCode;
    lastExitStatus = status;
    running = 0;
    emit sig_finished();
}
