#include "recorder/FFmpegProcess.h"

#include "platform/ChildProcess.h"
#include "platform/ProcessRun.h"
#include "recorder/EncoderReaper.h"

namespace {
constexpr int BufferLimitChars = 2048; // the buffer keeps the start of the text
// The encoder states its error last, after thousands of characters of banner,
// stream list and progress: the end of the text is kept as well.
constexpr int TailLimitChars = 8192;

} // namespace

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

    if (!ProcessRun::start(process, command)) {
        ProcessRun::killAndReap(process);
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
