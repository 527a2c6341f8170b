#include "recorder/EncoderReaper.h"

#include <QCoreApplication>
#include <QPointer>

#include "platform/ChildProcess.h"
#include "recorder/EncoderEnd.h"

namespace {
QPointer<EncoderReaper> reaper;
} // namespace

EncoderReaper *EncoderReaper::instance() {
    // Goes with the application, after its event loop has ended.
    if (!reaper && QCoreApplication::instance())
        reaper = new EncoderReaper(QCoreApplication::instance());
    return reaper;
}

void EncoderReaper::adopt(ChildProcess *process, bool interruptFirst) {
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    if (!process->findChild<EncoderEnd *>(QString(), Qt::FindDirectChildrenOnly))
        new EncoderEnd(process, interruptFirst);
    EncoderReaper *owner = instance();
    if (!owner) {
        // No event loop will ever run the steps: end it here.
        process->findChild<EncoderEnd *>()->waitForEnd();
        delete process;
        return;
    }
    process->setParent(owner);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
            &QObject::deleteLater);
}

int EncoderReaper::pending() {
    if (!reaper)
        return 0;
    int count = 0;
    for (auto *p : reaper->findChildren<ChildProcess *>(QString(), Qt::FindDirectChildrenOnly))
        count += p->state() != QProcess::NotRunning;
    return count;
}

EncoderReaper::~EncoderReaper() {
    // The program ends: no event loop runs the steps any more, they are
    // taken here, as the program's close takes them.
    for (auto *p : findChildren<ChildProcess *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (p->state() == QProcess::NotRunning)
            continue;
        if (auto *end = p->findChild<EncoderEnd *>(QString(), Qt::FindDirectChildrenOnly))
            end->waitForEnd();
    }
}
