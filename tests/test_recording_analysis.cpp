// The recording analysis used by the fidelity tests and benchmarks, checked on
// small files that ffmpeg's lavfi sources make with known faults: every fault
// planted must be reported where it was planted, and nothing else.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "Command.h"
#include "RecordingAnalysis.h"

namespace {
// Times are read back through container time bases and filters: a
// millisecond is the planted value.
constexpr double Tolerance = 0.001;
constexpr double Frame = 1.0 / 30;

// The test picture: 2 s of testsrc2 at 30 fps, small.
const QString Picture = QStringLiteral("testsrc2=s=160x120:r=30:d=2");
const QString Tone = QStringLiteral("sine=f=440:sample_rate=48000:samples_per_frame=480:d=2");

// The cell row of the code fixture: 4 cells of 16x16 at (16,96).
const QRect Cells(16, 96, 64, 16);

// Whether a measured time is the planted one.
bool near(double actual, double expected, double tolerance = Tolerance) {
    if (std::abs(actual - expected) <= tolerance)
        return true;
    qWarning("measured %.6f, planted %.6f", actual, expected);
    return false;
}

// Draws frame number n mod 16 into the cell row, highest bit first.
QString cellBoxes() {
    QString f = QStringLiteral("drawbox=x=16:y=96:w=64:h=16:color=black:t=fill");
    for (int bit = 0; bit < 4; ++bit)
        f += QStringLiteral(",drawbox=x=%1:y=96:w=16:h=16:color=white:t=fill:"
                            "enable='eq(mod(floor(n/%2),2),1)'")
                 .arg(16 + (3 - bit) * 16)
                 .arg(1 << bit);
    return f;
}
} // namespace

class TestRecordingAnalysis : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    QString file(const QString &name) const { return dir.filePath(name); }

    void make(const QString &name, const QStringList &args) {
        const Command::Result r = Command::run(
            QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                args + QStringList{file(name)});
        QVERIFY2(r.ok, qPrintable(name + QLatin1String(": ") + r.err));
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // What a recorder writes: H.264 and AAC in MP4, nothing wrong.
        make(QStringLiteral("clean.mp4"),
             {"-f", "lavfi", "-i", Picture, "-f", "lavfi", "-i", Tone, "-c:v", "libx264", "-preset",
              "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
        // Frames 30..35 never arrive: one step of seven frame intervals after 29/30 s.
        make(QStringLiteral("dropped.mp4"),
             {"-f", "lavfi", "-i", Picture + ",select='not(between(n,30,35))'", "-fps_mode",
              "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        // Frame 29 held for 16 frames (0.533 s), frame 49 for 7 (0.233 s,
        // below the 0.25 s that counts). Lossless, so held frames are equal.
        make(QStringLiteral("frozen.mkv"),
             {"-f", "lavfi", "-i",
              Picture + ",split=3[a][b][c];[a][b]freezeframes=first=30:last=44:replace=29[x];"
                        "[x][c]freezeframes=first=50:last=55:replace=49",
              "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast"});
        // Sound from 0.1 s: packets of 1.1-1.3 s missing, 1.6-1.9 s zeros.
        make(QStringLiteral("sound.nut"),
             {"-f", "lavfi", "-i", Picture, "-f", "lavfi", "-i", Tone, "-af",
              "aselect='not(between(t,1,1.199))',volume=enable='between(t,1.5,1.79)':volume=0,"
              "asetpts=PTS+0.1/TB",
              "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le"});
        // A white square at (0,0) for 0.1 s from 0.5 s and 1.5 s; a 3 kHz
        // beep 20 ms after each, over a steady 440 Hz tone, the second one
        // with a 60 ms hole (no new beep); the frame number in binary in the
        // cell row.
        make(QStringLiteral("flashbeep.mp4"),
             {"-f", "lavfi", "-i",
              Picture +
                  ",drawbox=x=0:y=0:w=32:h=32:color=black:t=fill,"
                  "drawbox=x=0:y=0:w=32:h=32:color=white:t=fill:"
                  "enable='lt(mod(t-0.5,1),0.1)'," +
                  cellBoxes(),
              "-f", "lavfi", "-i",
              "aevalsrc='0.3*sin(2*PI*440*t)+0.4*sin(2*PI*3000*t)*lt(mod(t-0.52,1),0.1)*gte(t,"
              "0.52)*(1-between(t,1.54,1.6))':s=48000:d=2",
              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    }

    // Frame count, lengths and steps from the packet stamps.
    void packetFacts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("picture");
        QTest::addColumn<double>("sound");
        QTest::addColumn<double>("largestStepAt"); // -1: anywhere
        QTest::addColumn<double>("largestStep");
        QTest::addColumn<int>("longSteps");     // steps over two frame intervals
        QTest::addColumn<double>("audioStart"); // NaN: no sound
        const double none = std::nan("");
        QTest::newRow("clean") << "clean.mp4" << 60 << 2.0 << 2.0 << -1.0 << Frame << 0 << 0.0;
        QTest::newRow("dropped frames")
            << "dropped.mp4" << 54 << 2.0 << 0.0 << 29 * Frame << 7 * Frame << 1 << none;
        QTest::newRow("sound gap") << "sound.nut" << 60 << 2.0 << 2.0 << -1.0 << Frame << 0 << 0.1;
    }
    void packetFacts() {
        QFETCH(QString, name);
        QFETCH(int, frames);
        QFETCH(double, picture);
        QFETCH(double, sound);
        QFETCH(double, largestStepAt);
        QFETCH(double, largestStep);
        QFETCH(int, longSteps);
        QFETCH(double, audioStart);
        const RecordingFacts f = RecordingAnalysis::packets(file(name));
        QVERIFY(f.readable);
        QCOMPARE(f.videoFrames, frames);
        QCOMPARE(f.videoPts.size(), frames);
        QVERIFY(std::is_sorted(f.videoPts.begin(), f.videoPts.end()));
        QVERIFY(near(f.frameInterval, Frame, 1e-9));
        QVERIFY(near(f.pictureSeconds, picture));
        QVERIFY(near(f.soundSeconds, sound));
        QCOMPARE(f.hasSound(), sound > 0);
        QVERIFY(near(f.largestStep.seconds, largestStep));
        if (largestStepAt >= 0)
            QVERIFY(near(f.largestStep.at, largestStepAt));
        const QVector<FrameStep> steps = f.stepsLongerThan(2);
        QCOMPARE(steps.size(), longSteps);
        if (longSteps == 1)
            QVERIFY(near(steps.first().seconds, largestStep));
        QVERIFY(near(f.videoStart, 0));
        if (std::isnan(audioStart))
            QVERIFY(std::isnan(f.audioStart));
        else
            QVERIFY(near(f.audioStart, audioStart));
    }

    // Missing audio packets are gaps; zeroed samples are silences; neither
    // is mistaken for the other, and a clean track has neither.
    void soundHoles() {
        const RecordingFacts f = RecordingAnalysis::analyse(file(QStringLiteral("sound.nut")));
        QCOMPARE(f.soundGaps.size(), 1);
        QVERIFY(near(f.soundGaps.first().start, 1.1));
        QVERIFY(near(f.soundGaps.first().seconds, 0.2));
        QCOMPARE(f.silences.size(), 1);
        QVERIFY(near(f.silences.first().start, 1.6));
        QVERIFY(near(f.silences.first().seconds, 0.3));
        QVERIFY(near(f.pictureMinusSound(), 0));

        const RecordingFacts clean = RecordingAnalysis::analyse(file(QStringLiteral("clean.mp4")));
        QVERIFY(clean.soundGaps.isEmpty());
        QVERIFY(clean.silences.isEmpty());
        QVERIFY(clean.frozen.isEmpty());
        QVERIFY2(clean.decodeErrors.isEmpty(), qPrintable(clean.decodeErrors));
    }

    // The held frame is found from the frame that is held to the next new
    // one; the 0.233 s hold is below the limit; the moving picture elsewhere
    // is not taken for a freeze.
    void frozenPicture() {
        const QVector<TimeStretch> frozen =
            RecordingAnalysis::frozenStretches(file(QStringLiteral("frozen.mkv")), 0.25);
        QCOMPARE(frozen.size(), 1);
        QVERIFY(near(frozen.first().start, 29 * Frame));
        QVERIFY(near(frozen.first().seconds, 16 * Frame));

        const QVector<TimeStretch> shorter =
            RecordingAnalysis::frozenStretches(file(QStringLiteral("frozen.mkv")), 0.2);
        QCOMPARE(shorter.size(), 2);
        QVERIFY(near(shorter.at(1).start, 49 * Frame));
        QVERIFY(near(shorter.at(1).seconds, 7 * Frame));
    }

    // Flash and beep found at the planted moments; the beep 20 ms late.
    void flashAndBeep() {
        const QString path = file(QStringLiteral("flashbeep.mp4"));
        const QVector<double> flashes = RecordingAnalysis::flashTimes(path, QRect(0, 0, 32, 32));
        QCOMPARE(flashes.size(), 2);
        QVERIFY(near(flashes.at(0), 0.5));
        QVERIFY(near(flashes.at(1), 1.5));

        // AAC smears an onset over a few samples: within 2 ms.
        const QVector<double> beeps = RecordingAnalysis::beepTimes(path);
        QCOMPARE(beeps.size(), 2);
        QVERIFY(near(beeps.at(0), 0.52, 0.002));
        QVERIFY(near(beeps.at(1), 1.52, 0.002));

        const QVector<double> offsets = RecordingAnalysis::flashToBeep(flashes, beeps);
        QCOMPARE(offsets.size(), 2);
        for (double o : offsets)
            QVERIFY(near(o, 0.02, 0.002));
        // A beep with no flash near it is no pair.
        QCOMPARE(RecordingAnalysis::flashToBeep({0.5}, {0.52, 3.0}).size(), 1);
    }

    // The binary cell row gives back every frame's number.
    void cellCodes() {
        const QVector<qint64> codes =
            RecordingAnalysis::cellCodes(file(QStringLiteral("flashbeep.mp4")), Cells, 4);
        QCOMPARE(codes.size(), 60);
        for (int n = 0; n < codes.size(); ++n)
            QCOMPARE(codes.at(n), qint64(n % 16));
    }

    // A damaged file decodes with complaints; a file that is no media file
    // is not readable.
    void damagedFiles() {
        QByteArray bytes;
        {
            QFile f(file(QStringLiteral("clean.mp4")));
            QVERIFY(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
        }
        const int mdat = bytes.indexOf("mdat");
        QVERIFY(mdat > 0);
        // Garbage over the middle of the media data, the index intact.
        for (int i = mdat + 2000; i < mdat + 6000 && i < bytes.size(); ++i)
            bytes[i] = char((i * 131) & 0xff);
        const QString broken = file(QStringLiteral("broken.mp4"));
        {
            QFile f(broken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        QVERIFY(!RecordingAnalysis::decodeErrors(broken).isEmpty());

        const QString text = file(QStringLiteral("text.mp4"));
        {
            QFile f(text);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a recording\n");
        }
        const RecordingFacts f = RecordingAnalysis::analyse(text);
        QVERIFY(!f.readable);
        QCOMPARE(f.videoFrames, 0);
        QVERIFY(!f.hasSound());
        QVERIFY(!f.decodeErrors.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRecordingAnalysis)
#include "test_recording_analysis.moc"
