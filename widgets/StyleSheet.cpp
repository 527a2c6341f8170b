#include "widgets/StyleSheet.h"

#include <QFile>
#include <QWidget>

QString StyleSheet::read(const QString &resource) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLatin1(bytes);
}

bool StyleSheet::apply(QWidget *widget, const QString &resource) {
    const QString sheet = read(resource);
    if (sheet.isNull())
        return false;
    widget->setStyleSheet(QString());
    widget->setStyleSheet(sheet);
    return true;
}
