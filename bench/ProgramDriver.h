#pragma once

// The real program (build/VrnVCapture) driven as a user would, with clicks
// from another X client (xdotool), in a private home whose output folder is
// known. Click times are taken on the monotonic clock when xdotool has sent
// the click.
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class ProgramDriver {
public:
    ~ProgramDriver();
    // Private home, output folder and the main window's widget places.
    bool prepare();
    QString outputFolder() const { return outDir; }
    QString segmentFolder() const { return outDir + QStringLiteral("/WLO_TEMP"); }
    QString homePath() const { return home.path(); }

    // Starts the program (this build's, or `program`) and waits for its main
    // window; `extra` holds NAME=value settings added to its environment.
    bool launch(const QStringList &extra = {}, const QString &program = QString());
    // Sound source in the main window: 0 system, 1 microphone, 2 both.
    void chooseSoundMode(int index);
    // Start on the main window, then drags `region` on the overlay and
    // double-clicks inside it; true once the floating bar shows.
    bool chooseRegion(const QRect &region);

    // The bar's buttons; each returns its click moment (Bench::now()).
    double clickStart() { return clickBar(SecondButton); }
    double clickPause() { return clickBar(SecondButton); }
    double clickContinue() { return clickBar(SecondButton); }
    double clickStop() { return clickBar(FirstButton); }

    qint64 pid() const { return app.processId(); }
    // The running recording encoder (x11grab) child; 0 when none.
    qint64 encoderPid() const;
    // Closes the main window (and so the program) and waits for its end.
    void quit();

private:
    enum BarButton { FirstButton, SecondButton };
    double clickBar(BarButton button);

    QTemporaryDir home;
    QString outDir;
    QPoint startButton, closeButton, audioCombo;
    QPoint barTopLeft;
    QProcess app;
};
