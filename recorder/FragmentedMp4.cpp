/*
 * Walks an MP4 file's top-level boxes, each starting with a 32-bit big-endian size and a
 * four-letter type, to find where the last whole box ends and which box, if any, the file is cut
 * in. dropCutIndex truncates the file to that end when the cut box is not sample data. A first box
 * other than "ftyp", or any box size below 8, gives wholeLength -1.
 */
#include "recorder/FragmentedMp4.h"

#include <QFile>
#include <QtEndian>

FragmentedMp4::Tail FragmentedMp4::tail(const QString &path) {
    Tail t;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return t;
    t.size = file.size();
    qint64 at = 0;
    bool first = true;
    while (at < t.size) {
        if (!file.seek(at))
            return t;
        const QByteArray header = file.read(16);
        if (header.size() < 8) {
            t.cutBox = QStringLiteral("header");
            break;
        }
        qint64 size = qFromBigEndian<quint32>(header.constData());
        const QString type = QString::fromLatin1(header.mid(4, 4));
        if (first && type != QLatin1String("ftyp"))
            return Tail{t.size, -1, QString()};
        first = false;
        // A size of 1 means a 64-bit size follows the type, so all 16 bytes read must be there.
        if (size == 1) {
            if (header.size() < 16) {
                t.cutBox = type;
                break;
            }
            size = qint64(qFromBigEndian<quint64>(header.constData() + 8));
        } else if (size == 0) {
            size = t.size - at; // runs to the end of the file
        }
        if (size < 8)
            return Tail{t.size, -1, QString()}; // no box sequence
        if (at + size > t.size) {
            t.cutBox = type;
            break;
        }
        at += size;
    }
    t.wholeLength = at;
    return t;
}

bool FragmentedMp4::dropCutIndex(const QString &path) {
    const Tail t = tail(path);
    if (t.wholeLength < 0 || t.cutBox.isEmpty() || t.cutBox == QLatin1String("mdat"))
        return false;
    return QFile::resize(path, t.wholeLength);
}
