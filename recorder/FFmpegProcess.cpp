#include "FFmpegProcess.h"

// Placeholder until the encoder wrapper lands.
FFmpegProcess::FFmpegProcess() = default;
FFmpegProcess::~FFmpegProcess() = default;
int FFmpegProcess::start(const QString &) { return DidNotStart; }
int FFmpegProcess::stop() { return NotRunning; }
QString FFmpegProcess::output() const { return outputBuffer; }
QString FFmpegProcess::runAndCollect(const QString &) { return QString(); }
void FFmpegProcess::on_readyRead() {}
void FFmpegProcess::on_finished(int, QProcess::ExitStatus) {}
