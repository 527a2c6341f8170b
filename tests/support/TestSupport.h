#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
// The engine's tests build without the widget module.
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#include <QWidget>
#endif

// Shared by the tests: paths of the test environment and small helpers.
namespace TestSupport {
// The stand-in encoder built beside the tests.
QString fakeEncoder();
// The source tree (for fixtures and font files).
QString sourceDir();
// True when the private X display and sound server of tests/env are up.
bool haveDesktop();
bool haveSound();
// A whole file; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Writes a whole file, making its folder first.
bool writeFile(const QString &path, const QByteArray &bytes);
// Whether a process of that id still exists.
bool processAlive(qint64 pid);
// ffmpeg children of this test process still running ("pid command" lines).
QStringList encoderChildren();

#ifdef QT_WIDGETS_LIB
// A picture of the window as the X server shows it, kept to look at in
// VRN_SCREENSHOT_DIR (else the build's screenshots folder); its path.
QString saveScreenshot(QWidget &window, const QString &name);
// The shown top-level windows of one class.
template <class T> QList<T *> visibleTopLevels() {
    QList<T *> found;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            found << t;
    }
    return found;
}
#endif
} // namespace TestSupport
