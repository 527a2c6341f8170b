#include "ConcatList.h"

#include <QFileInfo>
#include <QSaveFile>

QString ConcatList::quoteName(const QString &fileName) {
    QString quoted = fileName;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QByteArray ConcatList::text(const QVector<Entry> &entries) {
    QString out;
    for (const Entry &e : entries) {
        out += QStringLiteral("file %1\r\n").arg(quoteName(QFileInfo(e.path).fileName()));
        if (e.outpoint >= 0)
            out += QStringLiteral("outpoint %1\r\n").arg(e.outpoint, 0, 'f', 6);
        if (e.duration >= 0)
            out += QStringLiteral("duration %1\r\n").arg(e.duration, 0, 'f', 6);
    }
    return out.toUtf8();
}

bool ConcatList::write(const QString &listFile, const QVector<Entry> &entries) {
    // Written beside and renamed over: a stale list never leaks lines into
    // this one, and a failed write leaves no half list.
    QSaveFile file(listFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text(entries);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
