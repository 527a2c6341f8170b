/*
 * Points HOME, XDG_DATA_HOME and XDG_CONFIG_HOME of this process into one given folder.
 */
#include "PrivateHome.h"

#include <QDir>

void PrivateHome::use(const QString &home) {
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", QDir(home).filePath(QStringLiteral(".local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(home).filePath(QStringLiteral(".config")).toUtf8());
}
