// A sound choice that cannot be recorded is said before the recording starts:
// no microphone, no system-sound source, no sound server. Each row runs the
// real main window and bar in this process with the real encoder, against a
// sound server of the row's own (or none at all), started from the bar's
// button or the start hotkey. Going back records nothing and leaves the bar
// ready; recording without the sound saves a file whose streams say so.
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "Command.h"
#include "MediaProbe.h"
#include "ModalDriver.h"
#include "PrivateHome.h"
#include "PrivateSoundServer.h"
#include "SavedSettings.h"
#include "TestSupport.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "capture/OEScreenshot.h"
#include "dialogs/VideoMessage.h"
#include "recorder/RecordState.h"
#include "recorder/ScreenFloating.h"

namespace {
using TestSupport::encoderChildren;
using TestSupport::visibleTopLevels;

const QString kNoMicrophone =
    QStringLiteral("未找到麦克风，无法录制麦克风声音。\n是否仍然录制（不录麦克风声音）？");
const QString kNoSystemSound =
    QStringLiteral("未找到系统声音的录制源 virtual-audio-capturer，无法录制系统声音。\n"
                   "是否仍然录制（不录系统声音）？");
const QString kNoSound =
    QStringLiteral("未找到麦克风，也未找到系统声音的录制源 virtual-audio-capturer，无法录制声音。\n"
                   "是否仍然录制（没有声音）？");
const QString kNoServer =
    QStringLiteral("无法连接声音服务（PulseAudio 或 PipeWire），无法录制声音。\n"
                   "是否仍然录制（没有声音）？");

enum Audio { SystemOnly = 0, MicrophoneOnly = 1, Both = 2 };
} // namespace

class TestSoundMissing : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    QString outDir;
    QByteArray pulseServer, pulseClientConfig;
    std::unique_ptr<MainWindow> window;
    // Stopped only after the window and its bar are gone.
    std::unique_ptr<PrivateSoundServer> sounds;

    QStringList outputs() const {
        return QDir(outDir).entryList({QStringLiteral("Wenlo*")}, QDir::Files);
    }
    QStringList segmentsLeft() const {
        return QDir(outDir + QStringLiteral("/WLO_TEMP"))
            .entryList({QStringLiteral("Wenlo*")}, QDir::Files);
    }
    static QPushButton *barButton(ScreenFloating *bar, const char *name) {
        return bar->findChild<QPushButton *>(QLatin1String(name));
    }

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
            QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
        QVERIFY(home.isValid());
        // The program writes the system-sound source's start-up lines here.
        PrivateHome::use(home.path());
        pulseServer = qgetenv("PULSE_SERVER");
        pulseClientConfig = qgetenv("PULSE_CLIENTCONFIG");
    }

    void cleanup() {
        // The window leaves its bar and notice behind by design.
        window.reset();
        qDeleteAll(visibleTopLevels<ScreenFloating>());
        qDeleteAll(visibleTopLevels<VideoMessage>());
        OEScreenshot::destroyInstance();
        sounds.reset();
        qputenv("PULSE_SERVER", pulseServer);
        qputenv("PULSE_CLIENTCONFIG", pulseClientConfig);
        QCOMPARE(encoderChildren(), QStringList());
    }

    void choiceThatCannotBeRecorded_data() {
        QTest::addColumn<QString>("server");  // a kind of PrivateSoundServer; "none": no server
        QTest::addColumn<QString>("devices"); // "microphone", "output"
        QTest::addColumn<int>("audio");       // the sound box's index
        QTest::addColumn<QString>("start");   // "button" on the bar, or "hotkey"
        QTest::addColumn<QString>("told");    // the question; empty: none
        QTest::addColumn<QString>("answer");  // "btnOk" records without, "btnCancel" goes back
        QTest::addColumn<bool>("sound");      // the saved file has a sound stream

        QTest::newRow("microphone only, no microphone: back")
            << "pulse"
            << "output" << int(MicrophoneOnly) << "button" << kNoMicrophone << "btnCancel" << false;
        QTest::newRow("microphone only, no microphone: record without")
            << "pulse"
            << "output" << int(MicrophoneOnly) << "button" << kNoMicrophone << "btnOk" << false;
        // The start key pressed again while the question is open asks nothing more.
        QTest::newRow("microphone only, no microphone, by hotkey twice: record without")
            << "pulse"
            << "output" << int(MicrophoneOnly) << "hotkey" << kNoMicrophone << "btnOk" << false;
        QTest::newRow("both, no microphone: system sound alone")
            << "pulse"
            << "output" << int(Both) << "button" << kNoMicrophone << "btnOk" << true;
        QTest::newRow("both, no output: microphone alone")
            << "pulse"
            << "microphone" << int(Both) << "button" << kNoSystemSound << "btnOk" << true;
        QTest::newRow("system sound only, no output: back")
            << "pulse"
            << "microphone" << int(SystemOnly) << "button" << kNoSystemSound << "btnCancel"
            << false;
        QTest::newRow("both, neither: record without sound")
            << "pulse"
            << "" << int(Both) << "button" << kNoSound << "btnOk" << false;
        QTest::newRow("no sound server, microphone only: record without sound")
            << "none"
            << "" << int(MicrophoneOnly) << "button" << kNoServer << "btnOk" << false;
        QTest::newRow("no sound server, both, by hotkey: back")
            << "none"
            << "" << int(Both) << "hotkey" << kNoServer << "btnCancel" << false;
        QTest::newRow("both there: nothing to ask") << "pulse"
                                                    << "microphone,output" << int(Both) << "button"
                                                    << ""
                                                    << "" << true;
    }

    void choiceThatCannotBeRecorded() {
        QFETCH(QString, server);
        QFETCH(QString, devices);
        QFETCH(int, audio);
        QFETCH(QString, start);
        QFETCH(QString, told);
        QFETCH(QString, answer);
        QFETCH(bool, sound);
        static int round = 0;
        outDir = home.filePath(QStringLiteral("videos %1").arg(++round));
        QVERIFY(QDir().mkpath(outDir));
        QVERIFY(TestSupport::saveVideosDir(outDir));

        // Up on the shared server, which has every device: nothing said yet.
        {
            ModalDriver startup;
            window = std::make_unique<MainWindow>();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            window->findChild<QComboBox *>(QStringLiteral("cbox_audio"))->setCurrentIndex(audio);
            QCOMPARE(startup.texts, QStringList());
        }

        // The row's own sound server from here on, before the bar lists devices.
        QTemporaryDir deadServer;
        if (server == QLatin1String("none")) {
            qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(deadServer.filePath("native")));
        } else {
            sounds = PrivateSoundServer::make(server);
            QVERIFY(sounds);
            if (!sounds->available())
                QSKIP("this sound server is not installed");
            QVERIFY(sounds->start());
            if (devices.contains(QLatin1String("microphone")))
                QVERIFY(sounds->addMicrophone());
            if (!devices.contains(QLatin1String("output")))
                QVERIFY(sounds->removeOutputs());
            sounds->useForThisProcess();
        }

        ModalDriver dialogs{answer.isEmpty() ? QStringList() : QStringList{answer}};
        dialogs.screenshotPrefix = qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) +
                                   QStringLiteral("/screenshots/sound_missing_") +
                                   QString::number(round) + QLatin1Char('_');
        QElapsedTimer open;
        if (start == QLatin1String("hotkey") && !told.isEmpty()) {
            // Held open while the start key is pressed once more.
            dialogs.holdText = told;
            const QString screen = dialogs.screenshotPrefix + QStringLiteral("screen.png");
            dialogs.whileOpen = [&open, screen] {
                open.start();
                XInput::key(QStringLiteral("F6"));
                // The whole screen once the question is drawn, to see where it shows.
                QTimer::singleShot(800, [screen] {
                    QDir().mkpath(QFileInfo(screen).path());
                    Command::output(QStringLiteral("import"),
                                    {QStringLiteral("-window"), QStringLiteral("root"), screen});
                });
            };
            dialogs.answerWhen = [&open] { return open.elapsed() > 1500; };
        }
        QMetaObject::invokeMethod(window.get(), "on_screenSelected",
                                  Q_ARG(QRect, QRect(100, 100, 320, 240)));
        const QList<ScreenFloating *> bars = visibleTopLevels<ScreenFloating>();
        QCOMPARE(bars.size(), 1);
        QPointer<ScreenFloating> bar = bars.first();
        QVERIFY(QTest::qWaitForWindowExposed(bar));
        if (start == QLatin1String("hotkey"))
            XInput::key(QStringLiteral("F6"));
        else
            QTest::mouseClick(barButton(bar, "btn_start"), Qt::LeftButton);

        // Asked, or recording.
        QTRY_VERIFY_WITH_TIMEOUT(
            !dialogs.texts.isEmpty() || (bar && bar->recordState() == StateRecording), 20000);
        QCOMPARE(dialogs.texts, told.isEmpty() ? QStringList() : QStringList{told});

        if (answer == QLatin1String("btnCancel")) {
            // Back where it was: the bar ready to start, nothing recorded, nothing running.
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QTest::qWait(1500);
            QVERIFY(bar);
            QCOMPARE(bar->recordState(), int(StateIdle));
            QVERIFY(barButton(bar, "btn_start")->isVisible());
            QVERIFY(barButton(bar, "btn_start")->isEnabled());
            QCOMPARE(dialogs.texts, QStringList{told});
            QCOMPARE(outputs(), QStringList());
            QCOMPARE(segmentsLeft(), QStringList());
            QCOMPARE(encoderChildren(), QStringList());
            return;
        }

        QTRY_VERIFY_WITH_TIMEOUT(bar && bar->recordState() == StateRecording &&
                                     QFileInfo(bar->segmentList().last()).size() > 0,
                                 20000);
        QTest::qWait(1500);
        QTRY_VERIFY_WITH_TIMEOUT(barButton(bar, "btn_stop")->isEnabled(), 10000);
        QTest::mouseClick(barButton(bar, "btn_stop"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(outputs().size() == 1 && !bar, 20000);
        const QString file = outDir + QLatin1Char('/') + outputs().first();
        const QStringList expected =
            sound ? QStringList{QStringLiteral("video"), QStringLiteral("audio")}
                  : QStringList{QStringLiteral("video")};
        QCOMPARE(MediaProbe::streamKinds(file), expected);
        QVERIFY2(MediaProbe::duration(file) > 1.0, qPrintable(file));
        // Asked once (a second start meanwhile asks nothing more), then nothing
        // but the notice of the saved file.
        QCOMPARE(dialogs.texts, told.isEmpty() ? QStringList() : QStringList{told});
        QCOMPARE(visibleTopLevels<VideoMessage>().size(), 1);
    }
};

QTEST_MAIN(TestSoundMissing)
#include "test_sound_missing.moc"
