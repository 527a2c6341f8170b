// Real recordings: ffmpeg grabbing the test desktop's X display and sound
// server through the Linux command line and FFmpegProcess, checked with
// ffprobe. Recordings of one test run side by side to keep the run short.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

#include "FilmedClock.h"
#include "PrivateHome.h"
#include "RecordingAnalysis.h"
#include "StallWatch.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "dialogs/Watermark.h"
#include "platform/CommandOutput.h"
#include "recorder/FFmpegProcess.h"
#include "recorder/LinuxDialect.h"
#include "recorder/QualityPreset.h"
#include "recorder/WatermarkSettings.h"

namespace {
const QRect Region(40, 40, 320, 240);
const QString CjkFont = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");

// Last progress time the encoder reported, in seconds (-1: none yet).
double lastReportedTime(const QString &text) {
    static const QRegularExpression re(
        QStringLiteral(" time=(-?)(\\d+):(\\d\\d):(\\d\\d(?:\\.\\d+)?)"));
    double last = -1;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        last = m.captured(1).isEmpty() ? m.captured(2).toInt() * 3600 + m.captured(3).toInt() * 60 +
                                             m.captured(4).toDouble()
                                       : 0;
    }
    return last;
}

// The final counter of a progress field ("dup=", "drop=", "frame=").
int lastCounter(const QString &text, const QString &field) {
    const QRegularExpression re(field + QStringLiteral("\\s*(\\d+)"));
    int last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext())
        last = it.next().captured(1).toInt();
    return last;
}

// One segment recorded through the program's own wrapper.
struct Recording {
    RecordingOptions options;
    WatermarkSettings mark;
    QString path;
    FFmpegProcess encoder;
    QString text; // every chunk, not just the wrapper's first 2048 characters
    int startResult = -99;

    void start() {
        options.watermark = &mark;
        const LinuxDialect d;
        QObject::connect(&encoder, &FFmpegProcess::sig_readyRead,
                         [this](const QString &c) { text += c; });
        startResult = encoder.start(d.recordCommand(options, d.quote(path)));
    }
    double reported() const { return lastReportedTime(text); }
};

QJsonObject probe(const QString &path) {
    const QString out = CommandOutput::collect(
        QStringLiteral("ffprobe -v error -of json -show_streams -show_format ") +
        EncoderDialect::commandQuote(path));
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

QJsonObject stream(const QJsonObject &info, const QString &type) {
    for (const QJsonValue &s : info.value(QStringLiteral("streams")).toArray())
        if (s.toObject().value(QStringLiteral("codec_type")).toString() == type)
            return s.toObject();
    return {};
}

double duration(const QJsonObject &info) {
    return info.value(QStringLiteral("format"))
        .toObject()
        .value(QStringLiteral("duration"))
        .toString()
        .toDouble();
}

// Mean volume (dB) of the sound around one frequency (a steep band pass:
// three in a row keep the other tone 50 dB down).
double toneVolume(const QString &path, int hz) {
    const QString out = CommandOutput::collect(
        QStringLiteral("ffmpeg -hide_banner -nostats -i %1 -vn -af %2volumedetect -f null -")
            .arg(EncoderDialect::commandQuote(path))
            .arg(QStringLiteral("bandpass=f=%1:width_type=h:w=60,").arg(hz).repeated(3)));
    const auto m = QRegularExpression(QStringLiteral("mean_volume: (-?[\\d.]+) dB")).match(out);
    return m.hasMatch() ? m.captured(1).toDouble() : -999;
}

// Errors a full decode reports (empty: the file plays to its end).
QString decodeErrors(const QString &path) {
    return CommandOutput::collect(
               QStringLiteral("ffmpeg -hide_banner -nostats -v error -i %1 -f null -")
                   .arg(EncoderDialect::commandQuote(path)))
        .trimmed();
}

QImage frameAt(const QString &path, double seconds, const QString &png) {
    CommandOutput::collect(
        QStringLiteral("ffmpeg -v error -y -ss %1 -i %2 -frames:v 1 %3")
            .arg(seconds)
            .arg(EncoderDialect::commandQuote(path), EncoderDialect::commandQuote(png)));
    return QImage(png);
}

// Starts every recording, lets each run until it reported `seconds`, then
// hands them to `end` (stop, kill, ...).
void recordAll(std::vector<std::unique_ptr<Recording>> &recs, double seconds) {
    for (auto &r : recs) {
        r->start();
        QCOMPARE(r->startResult, 0);
    }
    QVERIFY2(waitFor(
                 [&] {
                     for (auto &r : recs)
                         if (r->reported() < seconds)
                             return false;
                     return true;
                 },
                 20000),
             "no progress from the encoder");
}

// pts_time and value of every frame's metadata line `key` (from
// metadata=print / ametadata=print).
QVector<QPair<double, double>> frameValues(const QString &path, const QString &filter,
                                           const QString &key) {
    const QString out =
        CommandOutput::collect(QStringLiteral("ffmpeg -hide_banner -nostats -i %1 %2 -f null -")
                                   .arg(EncoderDialect::commandQuote(path), filter));
    QVector<QPair<double, double>> values;
    double pts = 0;
    static const QRegularExpression ptsRe(QStringLiteral("pts_time:(-?[\\d.]+)"));
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const auto m = ptsRe.match(line);
        if (m.hasMatch())
            pts = m.captured(1).toDouble();
        const int at = line.indexOf(key + QLatin1Char('='));
        if (at >= 0)
            values.append({pts, line.mid(at + key.size() + 1).trimmed().toDouble()});
    }
    return values;
}

// The first stamp from which `run` values in a row lie above `threshold`.
double firstAbove(const QVector<QPair<double, double>> &values, double threshold, int run = 1) {
    for (int i = 0; i + run <= values.size(); ++i) {
        int above = 0;
        while (above < run && values.at(i + above).second > threshold)
            ++above;
        if (above == run)
            return values.at(i).first;
    }
    return -1;
}

// 0.6 s of a tone as pacat plays it (s16le, 44.1 kHz, stereo).
QByteArray toneBurst(int hz = 2000) {
    QByteArray pcm;
    const int frames = 44100 * 6 / 10;
    pcm.reserve(frames * 4);
    for (int i = 0; i < frames; ++i) {
        const qint16 v = qint16(12000 * std::sin(2 * M_PI * hz * i / 44100.0));
        for (int c = 0; c < 2; ++c) {
            pcm.append(char(v & 0xff));
            pcm.append(char((v >> 8) & 0xff));
        }
    }
    return pcm;
}

// A playback stream into one sink, connected and idle until written to.
struct Player {
    QProcess pacat;
    explicit Player(const QString &sink) {
        pacat.start(QStringLiteral("pacat"),
                    {QStringLiteral("--device=") + sink, "--latency-msec=20", "--format=s16le",
                     "--rate=44100", "--channels=2"});
    }
    ~Player() {
        pacat.closeWriteChannel();
        if (!pacat.waitForFinished(5000))
            pacat.kill();
        pacat.waitForFinished(1000);
    }
};

// When a tone first sounds in the file for 50 ms on end (seconds; -1
// never): three steep band passes keep the steady tones and the other beeps
// out, and the length the clicks where a source stops or starts again
// (they reach into every band for a few milliseconds).
double toneOnset(const QString &path, int hz) {
    return firstAbove(
        frameValues(
            path,
            QStringLiteral("-vn -af %1asetnsamples=n=441,astats=metadata=1:reset=1,"
                           "ametadata=print:key=lavfi.astats.Overall.RMS_level")
                .arg(QStringLiteral("bandpass=f=%1:width_type=h:w=60,").arg(hz).repeated(3)),
            QStringLiteral("lavfi.astats.Overall.RMS_level")),
        -30, 5);
}

double flashOnset(const QString &path) {
    return firstAbove(
        frameValues(path,
                    QStringLiteral("-an -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG"),
                    QStringLiteral("lavfi.signalstats.YAVG")),
        128);
}
// Turns the screen white now, records a second more and stops: where the
// flash landed in the file (-1: the encoder did not stop cleanly).
double flashAndStop(Recording &rec) {
    QProcess::execute(QStringLiteral("xsetroot"), {"-solid", "white"});
    QTest::qWait(1000);
    const bool stopped = rec.encoder.stopAndWait() == 0;
    QProcess::execute(QStringLiteral("xsetroot"), {"-solid", "black"});
    return stopped ? flashOnset(rec.path) : -1;
}

// The flash-and-beep window of the clock tests, at `at` on the screen,
// beeping into both sinks; stopped when the returned guard goes.
struct Stimulus {
    QProcess process;
    ~Stimulus() {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(1000);
        }
    }
};
bool startStimulus(Stimulus &stimulus, const QPoint &at) {
    const QString program = qEnvironmentVariable("VRN_STIMULUS");
    if (program.isEmpty())
        return false;
    stimulus.process.start(program, {QString::number(at.x()), QString::number(at.y()),
                                     QStringLiteral("speakers"), QStringLiteral("micsink")});
    QByteArray said;
    return waitFor(
        [&] {
            said += stimulus.process.readAllStandardOutput();
            return said.contains("ready");
        },
        10000);
}

// Where each beep of a finished recording lies against the picture's
// clock (median, seconds; NaN with fewer than two beeps).
double clockOffset(const Recording &r, const QPoint &at) {
    const RecordingFacts facts = RecordingAnalysis::packets(r.path);
    QVector<double> stamps =
        FilmedClock::stampOffsets(r.path, facts.videoPts, FilmedClock::grabTimes(r.path, at));
    QStringList ms;
    for (double s : stamps)
        ms << QString::number(s * 1000, 'f', 0);
    qInfo("sound mode %d: beep minus its second on the picture's clock %s ms",
          int(r.options.audioMode), qPrintable(ms.join(QLatin1Char(' '))));
    std::sort(stamps.begin(), stamps.end());
    return stamps.size() >= 2 ? stamps.at(stamps.size() / 2) : std::nan("");
}

QByteArray offOnTheClock(const Recording &r, double median) {
    if (std::isnan(median))
        return QStringLiteral("sound mode %1: fewer than two beeps")
            .arg(int(r.options.audioMode))
            .toUtf8();
    return QStringLiteral("sound mode %1: the sound is %2 ms off the picture")
        .arg(int(r.options.audioMode))
        .arg(median * 1000, 0, 'f', 0)
        .toUtf8();
}

} // namespace

class TestEncoderRecording : public QObject {
    Q_OBJECT
    QTemporaryDir work;
    QString folder; // output folder with a blank, an apostrophe, a quote and Chinese
    QString savedDir;
    QString microphone;

    // A segment of `region` on a screen of scale 1, named `name` in the
    // output folder.
    std::unique_ptr<Recording> oneRecording(const QRect &region, AudioMode sound,
                                            const QString &name) const {
        auto r = std::make_unique<Recording>();
        r->options.region = region;
        r->options.devicePixelRatio = 1;
        r->options.audioMode = sound;
        r->options.microphoneDevice = microphone;
        r->path = folder + QLatin1Char('/') + name;
        return r;
    }

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
            QSKIP("needs the test desktop (tests/env/testenv.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("needs ffmpeg");
        folder = work.filePath(QString::fromUtf8("my videos/it's \"录屏\""));
        QVERIFY(QDir().mkpath(folder));
        // Started from a menu: the home is the working directory. No font
        // is installed beside the test, so font.otf is read from there.
        PrivateHome::use(work.path());
        savedDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        QVERIFY(QFile::copy(CjkFont, QStringLiteral("font.otf")));
        // The picture is imported as the watermark dialog does; a stray
        // water.png in the working directory is not the one drawn.
        QImage water(64, 32, QImage::Format_RGB32);
        water.fill(Qt::red);
        QVERIFY(water.save(work.filePath(QStringLiteral("logo.png"))));
        QCOMPARE(Watermark::copyPicture(work.filePath(QStringLiteral("logo.png"))), QString());
        QVERIFY(!QFileInfo::exists(QStringLiteral("water.png")));
        water.fill(Qt::blue);
        QVERIFY(water.save(QStringLiteral("water.png")));

        // Microphone discovery through the real device listing.
        const LinuxDialect d;
        const MicrophoneSearch search =
            d.parseMicrophone(CommandOutput::collect(d.listDevicesCommand()));
        QVERIFY(search.listed);
        microphone = search.device;
        QCOMPARE(microphone, QStringLiteral("test-mic"));
        // The picture checks expect a dark desktop, whatever ran before.
        QProcess::execute(QStringLiteral("xsetroot"), {"-solid", "black"});
    }

    void cleanupTestCase() {
        if (!savedDir.isEmpty())
            QDir::setCurrent(savedDir);
    }

    void sourcesAndFormats() {
        struct Case {
            int audio;
            const char *suffix;
            int quality;
            bool system; // 440 Hz expected
            bool mic;    // 880 Hz expected
        };
        const Case cases[] = {
            {0, ".mp4", 0, true, false},  {0, ".flv", 1, true, false}, {1, ".mp4", 2, false, true},
            {1, ".flv", 0, false, true},  {2, ".mp4", 1, true, true},  {2, ".flv", 2, true, true},
            {3, ".mp4", 7, false, false},
        };
        std::vector<std::unique_ptr<Recording>> recs;
        for (const Case &c : cases) {
            auto r = std::make_unique<Recording>();
            r->options.region = Region;
            r->options.devicePixelRatio = 1;
            r->options.audioMode = audioModeFromIndex(c.audio);
            r->options.quality = c.quality;
            r->options.microphoneDevice = microphone;
            r->path = QStringLiteral("%1/2026-12-12 10_30_00 a%2 q%3@0%4")
                          .arg(folder)
                          .arg(c.audio)
                          .arg(c.quality)
                          .arg(c.suffix);
            recs.push_back(std::move(r));
        }
        recordAll(recs, 2.0);
        for (auto &r : recs)
            QCOMPARE(r->encoder.stopAndWait(), 0);

        for (size_t i = 0; i < recs.size(); ++i) {
            const Case &c = cases[i];
            const Recording &r = *recs[i];
            const QString tag = QFileInfo(r.path).fileName();
            const QJsonObject info = probe(r.path);
            const QJsonObject v = stream(info, QStringLiteral("video"));
            const QualityPreset row = QualityPreset::forIndex(c.quality);
            QCOMPARE(v.value("codec_name").toString(), QStringLiteral("h264"));
            QCOMPARE(v.value("pix_fmt").toString(), QStringLiteral("yuv420p"));
            QCOMPARE(v.value("width").toInt(), 320);
            QCOMPARE(v.value("height").toInt(), 240);
            const QStringList rate = v.value("r_frame_rate").toString().split('/');
            QVERIFY2(qAbs(rate.value(0).toDouble() / rate.value(1).toDouble() - row.frameRate) <
                         0.01,
                     qPrintable(tag));
            // Under -copyts the progress time counts from the first report,
            // so the file may hold a little more than it says, never less.
            const double d = duration(info);
            const QString times = QStringLiteral("%1: %2 s in the file, %3 s reported")
                                      .arg(tag)
                                      .arg(d)
                                      .arg(r.reported());
            qInfo("%s", qPrintable(times));
            QVERIFY2(d > r.reported() - 0.3 && d < r.reported() + 2.5, qPrintable(times));

            const QJsonObject a = stream(info, QStringLiteral("audio"));
            QCOMPARE(a.isEmpty(), !(c.system || c.mic));
            if (a.isEmpty())
                continue;
            QCOMPARE(a.value("codec_name").toString(), QStringLiteral("aac"));
            QCOMPARE(a.value("sample_rate").toString().toInt(), row.sampleRate);
            // The right sources, audible: 440 Hz plays on the speakers, 880 Hz
            // into the microphone.
            const double system = toneVolume(r.path, 440), mic = toneVolume(r.path, 880);
            const QString volumes =
                QStringLiteral("%1: 440 Hz %2 dB, 880 Hz %3 dB").arg(tag).arg(system).arg(mic);
            QVERIFY2((system > -35) == c.system, qPrintable(volumes));
            QVERIFY2((mic > -35) == c.mic, qPrintable(volumes));
        }
    }

    void watermarks() {
        auto plain = std::make_unique<Recording>();
        auto chinese = std::make_unique<Recording>();
        auto tricky = std::make_unique<Recording>();
        auto picture = std::make_unique<Recording>();
        chinese->mark.mode = tricky->mark.mode = 2;
        chinese->mark.text = QString::fromUtf8("我的录屏 测试");
        tricky->mark.text = QStringLiteral("It's 10:30 \"ok\" 100%");
        chinese->mark.posText = tricky->mark.posText = 3; // bottom left
        picture->mark.mode = 1;
        picture->mark.posPic = 1; // top left: 128, 72
        std::vector<std::unique_ptr<Recording>> recs;
        const char *names[] = {"plain", "chinese", "tricky", "picture"};
        int n = 0;
        for (auto *r : {&plain, &chinese, &tricky, &picture}) {
            (*r)->options.region = Region;
            (*r)->options.devicePixelRatio = 1;
            (*r)->options.audioMode = AudioMode::None;
            (*r)->path = QStringLiteral("%1/%2@0.mp4").arg(folder, QLatin1String(names[n++]));
            recs.push_back(std::move(*r));
        }
        recordAll(recs, 1.5);
        for (auto &r : recs)
            QCOMPARE(r->encoder.stopAndWait(), 0);

        QImage frames[4];
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(duration(probe(recs[i]->path)) > 1.0, qPrintable(recs[i]->text.right(400)));
            frames[i] =
                frameAt(recs[i]->path, 1.0, work.filePath(QStringLiteral("frame%1.png").arg(i)));
            QCOMPARE(frames[i].size(), QSize(320, 240));
        }
        // Text lands in the bottom-left corner band, the picture at 128,72.
        auto brightIn = [](const QImage &img, const QRect &area) {
            int bright = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    bright += qGray(img.pixel(x, y)) > 60;
            return bright;
        };
        const QRect textBand(128, 240 - 72 - 40, 320 - 128, 40);
        QCOMPARE(brightIn(frames[0], textBand), 0);
        QVERIFY(brightIn(frames[1], textBand) > 50);
        QVERIFY(brightIn(frames[2], textBand) > 50);
        const QColor red = frames[3].pixelColor(128 + 32, 72 + 16);
        QVERIFY2(red.red() > 180 && red.green() < 80 && red.blue() < 80, qPrintable(red.name()));
    }

    // A text far wider than the frame ran off its edge: it is drawn smaller
    // and on lines, all of it inside the frame, away from the corner's margins.
    void longTextStaysInTheFrame() {
        auto r = std::make_unique<Recording>();
        r->options.region = QRect(40, 40, 640, 360);
        r->options.devicePixelRatio = 1;
        r->options.audioMode = AudioMode::None;
        r->mark.mode = 2;
        r->mark.fontSize = 36;
        r->mark.posText = 2; // bottom right: a long line runs off the left edge
        r->mark.text = QString::fromUtf8("长水印 long watermark ").repeated(30).left(500);
        r->path = folder + QStringLiteral("/long text@0.mp4");
        std::vector<std::unique_ptr<Recording>> recs;
        recs.push_back(std::move(r));
        recordAll(recs, 1.5);
        QCOMPARE(recs[0]->encoder.stop(), 0);
        const QImage frame =
            frameAt(recs[0]->path, 1.0, work.filePath(QStringLiteral("long text.png")));
        QCOMPARE(frame.size(), QSize(640, 360));
        const QString shots = qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) +
                              QStringLiteral("/screenshots");
        QDir().mkpath(shots);
        frame.save(shots + QStringLiteral("/watermark_long_text.png"));
        auto brightIn = [&frame](const QRect &area) {
            int bright = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    bright += qGray(frame.pixel(x, y)) > 60;
            return bright;
        };
        // The text is there, on more than one line.
        QVERIFY(brightIn(frame.rect()) > 2000);
        int rowsWithText = 0;
        for (int y = 0; y < 360; ++y)
            rowsWithText += brightIn(QRect(0, y, 640, 1)) > 0;
        QVERIFY2(rowsWithText > 60, qPrintable(QString::number(rowsWithText)));
        // Nothing at the frame's edges, nor in the corner's margins.
        QCOMPARE(brightIn(QRect(0, 0, 4, 360)), 0);
        QCOMPARE(brightIn(QRect(0, 0, 640, 4)), 0);
        QCOMPARE(brightIn(QRect(640 - 128 + 2, 0, 126, 360)), 0);
        QCOMPARE(brightIn(QRect(0, 360 - 72 + 2, 640, 70)), 0);
    }

    // A picture imported for the whole desktop is scaled to the room a
    // smaller frame leaves beside its corner: it covered the whole region.
    void bigPictureFitsTheFrame() {
        QImage big(1000, 1000, QImage::Format_RGB32);
        big.fill(Qt::red);
        QVERIFY(big.save(work.filePath(QStringLiteral("big.png"))));
        QCOMPARE(Watermark::copyPicture(work.filePath(QStringLiteral("big.png"))), QString());
        auto r = oneRecording(Region, AudioMode::None, QStringLiteral("big picture@0.mp4"));
        r->mark.mode = 1;
        r->mark.posPic = 1; // top left: 128, 72
        std::vector<std::unique_ptr<Recording>> recs;
        recs.push_back(std::move(r));
        recordAll(recs, 1.5);
        QCOMPARE(recs[0]->encoder.stop(), 0);
        // Back to the picture the other tests draw.
        QCOMPARE(Watermark::copyPicture(work.filePath(QStringLiteral("logo.png"))), QString());
        const QImage frame =
            frameAt(recs[0]->path, 1.0, work.filePath(QStringLiteral("big picture.png")));
        QCOMPARE(frame.size(), QSize(320, 240));
        // 320 x 240 leaves 192 x 168: the square is 168 wide from 128, 72.
        auto isRed = [&frame](int x, int y) {
            const QColor c = frame.pixelColor(x, y);
            return c.red() > 180 && c.green() < 80 && c.blue() < 80;
        };
        QVERIFY(isRed(130, 74));
        QVERIFY(isRed(128 + 160, 72 + 160));
        QVERIFY(!isRed(128 + 180, 72 + 80)); // right of the square
        QVERIFY(!isRed(60, 30));
    }

    // Killed mid-segment, the encoder (SIGKILL) or the program around it:
    // the file still plays up to about a second before the last progress
    // time, and no ffmpeg is left.
    void killedMidSegment() {
        struct Victim {
            std::unique_ptr<Recording> rec;    // encoder killed directly
            std::unique_ptr<QProcess> program; // or: the program killed
            QByteArray programText;
            QString path;
            qint64 encoderPid = 0;
        };
        std::vector<Victim> victims;
        const LinuxDialect d;
        int i = 0;
        for (const char *suffix : {".mp4", ".flv", ".mp4", ".flv"}) {
            Victim v;
            v.path =
                QStringLiteral("%1/killed%2@0%3").arg(folder).arg(i).arg(QLatin1String(suffix));
            RecordingOptions o;
            o.region = Region;
            o.devicePixelRatio = 1;
            o.audioMode = AudioMode::System;
            if (i < 2) {
                v.rec = std::make_unique<Recording>();
                v.rec->options = o;
                v.rec->path = v.path;
                v.rec->start();
                QCOMPARE(v.rec->startResult, 0);
                v.encoderPid = v.rec->encoder.processId();
            } else {
                v.program = std::make_unique<QProcess>();
                v.program->setProcessChannelMode(QProcess::MergedChannels);
                v.program->start(QCoreApplication::applicationDirPath() +
                                     QStringLiteral("/record_until_killed"),
                                 {d.recordCommand(o, d.quote(v.path))});
                QVERIFY(v.program->waitForStarted(5000));
            }
            victims.push_back(std::move(v));
            ++i;
        }
        auto reported = [](Victim &v) {
            if (v.rec)
                return v.rec->reported();
            v.programText += v.program->readAll();
            return lastReportedTime(QString::fromUtf8(v.programText));
        };
        QVERIFY(waitFor(
            [&] {
                for (auto &v : victims)
                    if (reported(v) < 3.0)
                        return false;
                return true;
            },
            20000));
        for (auto &v : victims) {
            if (v.program) {
                QFile children(
                    QStringLiteral("/proc/%1/task/%1/children").arg(v.program->processId()));
                QVERIFY(children.open(QIODevice::ReadOnly));
                v.encoderPid = children.readAll().trimmed().split(' ').value(0).toLongLong();
                ::kill(pid_t(v.program->processId()), SIGKILL);
            } else {
                ::kill(pid_t(v.encoderPid), SIGKILL);
            }
        }
        for (auto &v : victims) {
            const double last = reported(v);
            if (v.program)
                QVERIFY(v.program->state() == QProcess::NotRunning ||
                        v.program->waitForFinished(5000));
            else
                QVERIFY(waitFor([&] { return v.rec->encoder.stop() == -3; }, 5000));
            QVERIFY2(waitFor([&] { return !TestSupport::processAlive(v.encoderPid); }, 5000),
                     "an encoder outlived its program");
            const QString tag = QFileInfo(v.path).fileName();
            const double d = duration(probe(v.path));
            qInfo("%s: plays %g s, last reported %g s", qPrintable(tag), d, last);
            QVERIFY2(
                d >= last - 1.2,
                qPrintable(QStringLiteral("%1: plays %2 s of %3 s").arg(tag).arg(d).arg(last)));
            const QString errors = decodeErrors(v.path);
            QVERIFY2(errors.isEmpty(), qPrintable(tag + ": " + errors));
        }
    }

    // With sound, the picture keeps every frame: ffmpeg's own dup= and drop=
    // counts stay under 1 % at 1280 x 720, besides a frame shown twice and
    // one left out for each time the machine itself stopped this process
    // for longer than a frame interval (steal on a virtual machine): no
    // grabber keeps its frames through that.
    void noFramesLostWithSound() {
        StallWatch machine;
        machine.start();
        std::vector<std::unique_ptr<Recording>> recs;
        recs.push_back(
            oneRecording(QRect(0, 0, 1280, 720), AudioMode::Both, QStringLiteral("hd@0.mp4")));
        recordAll(recs, 3.0);
        Recording &rec = *recs[0];
        QCOMPARE(rec.encoder.stopAndWait(), 0);
        machine.stop();
        const int stalls = machine.stallsLongerThan(1000 / 29.97).size();
        const int frames = lastCounter(rec.text, QStringLiteral("frame="));
        const int lost = lastCounter(rec.text, QStringLiteral("dup=")) +
                         lastCounter(rec.text, QStringLiteral("drop="));
        qInfo("%d frames, %d duplicated or dropped; the machine stalled %d times for over a "
              "frame interval (at worst %.0f ms)",
              frames, lost, stalls, machine.worst());
        QVERIFY2(frames >= 80, qPrintable(rec.text.right(300)));
        QVERIFY2((lost - 2 * stalls) * 100 < frames,
                 qPrintable(QStringLiteral("%1 of %2 frames duplicated or dropped, %3 stalls")
                                .arg(lost)
                                .arg(frames)
                                .arg(stalls)));
        const QJsonObject info = probe(rec.path);
        QCOMPARE(stream(info, QStringLiteral("video")).value("width").toInt(), 1280);
        // Sound and picture start together.
        const double audioStart =
            stream(info, QStringLiteral("audio")).value("start_time").toString().toDouble();
        const double videoStart =
            stream(info, QStringLiteral("video")).value("start_time").toString().toDouble();
        QVERIFY2(qAbs(audioStart - videoStart) < 0.2,
                 qPrintable(QStringLiteral("%1 vs %2").arg(audioStart).arg(videoStart)));
    }

    // At a stop the encoder has read the sound as far as the picture: the
    // segment, kept to its shorter stream, then loses nothing of the picture.
    // Frame threads in x264 made ffmpeg read the sound three frames behind
    // the picture, and the last ~90 ms of sound were lost at every stop.
    void soundReachesTheStop_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("system") << int(AudioMode::System);
        QTest::newRow("microphone") << int(AudioMode::Microphone);
        QTest::newRow("both") << int(AudioMode::Both);
    }
    void soundReachesTheStop() {
        QFETCH(int, mode);
        std::vector<std::unique_ptr<Recording>> recs;
        recs.push_back(oneRecording(QRect(0, 0, 640, 480), AudioMode(mode),
                                    QStringLiteral("end%1@0.mp4").arg(mode)));
        recordAll(recs, 2.0);
        QCOMPARE(recs[0]->encoder.stopAndWait(), 0);
        const RecordingFacts facts = RecordingAnalysis::packets(recs[0]->path);
        QVERIFY(facts.hasSound() && facts.frameInterval > 0);
        qInfo("picture %.3f s, sound %.3f s", facts.pictureSeconds, facts.soundSeconds);
        QVERIFY2(qAbs(facts.pictureMinusSound()) < 2 * facts.frameInterval,
                 qPrintable(QStringLiteral("the picture ends %1 ms after the sound")
                                .arg(facts.pictureMinusSound() * 1000, 0, 'f', 0)));
    }

    // A flash on the screen and a beep on the speakers at the same moment
    // land at the same time in the file.
    void soundAndPictureInStep() {
        std::vector<std::unique_ptr<Recording>> recs;
        recs.push_back(
            oneRecording(QRect(0, 0, 320, 240), AudioMode::System, QStringLiteral("sync@0.mp4")));
        Player beeper(QStringLiteral("speakers"));
        QVERIFY(beeper.pacat.waitForStarted(5000));
        QTest::qWait(300); // connected and idle before the beep
        recordAll(recs, 1.0);
        beeper.pacat.write(toneBurst());
        const double flash = flashAndStop(*recs[0]);
        const double sound = toneOnset(recs[0]->path, 2000);
        qInfo("flash at %.3f s, beep at %.3f s in the file", flash, sound);
        QVERIFY(flash > 0.5 && sound > 0.5);
        QVERIFY2(qAbs(sound - flash) < 0.2,
                 qPrintable(QStringLiteral("offset %1 s").arg(sound - flash)));
    }

    // In every sound mode a segment's sound lies on the picture's clock to
    // within a few milliseconds. A window shows the clock, flashes at each
    // whole second and beeps into both sinks at that moment; the frames
    // around a beep, by the clock they show, place that second in the file,
    // and the beep must sound there. (The flash alone lands up to a frame
    // late, only by when the next grab comes: too coarse for this.) A
    // microphone mixed in by where it started was heard 17 ms early.
    void soundOnThePicturesClock() {
        const QPoint at(40, 400); // inside the region, which starts at 0,0
        Stimulus stimulus;
        QVERIFY2(startStimulus(stimulus, at),
                 "the stimulus did not start (built only with libpulse-dev: "
                 "scripts/install-deps.sh --test)");
        std::vector<std::unique_ptr<Recording>> recs;
        for (AudioMode mode : {AudioMode::System, AudioMode::Microphone, AudioMode::Both})
            recs.push_back(oneRecording(QRect(0, 0, 640, 480), mode,
                                        QStringLiteral("clock%1@0.mp4").arg(int(mode))));
        recordAll(recs, 3.5);
        for (auto &r : recs)
            QCOMPARE(r->encoder.stopAndWait(), 0);
        for (auto &r : recs) {
            const double median = clockOffset(*r, at);
            QVERIFY2(qAbs(median) <= 0.010, offOnTheClock(*r, median).constData());
        }
    }

    // An encoder that stalls (a busy machine: here it is stopped for a
    // quarter of a second) grabs the frames it missed back to back when it
    // goes on. The frame rate conversion once repeated the frame before the
    // stall over the gap and then pushed the catch-up frames into the
    // following slots instead of dropping them: from there on the picture
    // ran one or two frames (33-67 ms) behind the sound, to the segment's end.
    // The same happened at every start, between the first frame and the
    // next, whenever the encoder was slow to start.
    void stallKeepsTheSoundOnThePicturesClock() {
        const QPoint at(40, 400);
        Stimulus stimulus;
        QVERIFY2(startStimulus(stimulus, at), "the stimulus did not start");
        std::vector<std::unique_ptr<Recording>> recs;
        recs.push_back(
            oneRecording(QRect(0, 0, 640, 480), AudioMode::System, QStringLiteral("stall@0.mp4")));
        recordAll(recs, 0.5);
        const pid_t pid = pid_t(recs[0]->encoder.processId());
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        QTest::qWait(250);
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QVERIFY(waitFor([&] { return recs[0]->reported() >= 4.5; }, 20000));
        QCOMPARE(recs[0]->encoder.stopAndWait(), 0);
        const double median = clockOffset(*recs[0], at);
        QVERIFY2(qAbs(median) <= 0.010, offOnTheClock(*recs[0], median).constData());
    }

    // With both sources the microphone is mixed into the system sound: a
    // microphone that stops delivering for a moment (a USB or Bluetooth
    // hiccup) leaves a hole there, not a shift. Afterwards a beep on the
    // speakers, one into the microphone and a flash, all at once, land
    // together. Mixed as the samples came, the whole sound after such a
    // hole sat seconds away from the picture.
    void microphoneHoleKeepsTheMixInStep() {
        std::vector<std::unique_ptr<Recording>> recs;
        recs.push_back(
            oneRecording(QRect(0, 0, 320, 240), AudioMode::Both, QStringLiteral("hole@0.mp4")));
        Player speakers(QStringLiteral("speakers"));
        Player mic(QStringLiteral("micsink"));
        QVERIFY(speakers.pacat.waitForStarted(5000) && mic.pacat.waitForStarted(5000));
        QTest::qWait(300); // connected and idle before the beeps
        recordAll(recs, 1.0);
        auto suspendMic = [this](bool on) {
            return QProcess::execute(QStringLiteral("pactl"),
                                     {"suspend-source", microphone, on ? "1" : "0"});
        };
        auto resume = qScopeGuard([&] { suspendMic(false); });
        QCOMPARE(suspendMic(true), 0);
        QTest::qWait(600);
        QCOMPARE(suspendMic(false), 0);
        QTest::qWait(700);
        speakers.pacat.write(toneBurst(3000));
        mic.pacat.write(toneBurst(5000));
        const double flash = flashAndStop(*recs[0]);
        const double system = toneOnset(recs[0]->path, 3000);
        const double microphoneBeep = toneOnset(recs[0]->path, 5000);
        qInfo("flash at %.3f s, speaker beep at %.3f s, microphone beep at %.3f s", flash, system,
              microphoneBeep);
        QVERIFY(flash > 1.5);
        // Two players started apart and a flash drawn by another process:
        // 0.2 s covers their own spread, a shift by the hole is three times that.
        QVERIFY2(qAbs(system - flash) < 0.2 && qAbs(microphoneBeep - flash) < 0.2,
                 qPrintable(QStringLiteral("flash %1 s, beeps %2 s and %3 s")
                                .arg(flash)
                                .arg(system)
                                .arg(microphoneBeep)));
    }
};

QTEST_GUILESS_MAIN(TestEncoderRecording)
#include "test_encoder_recording.moc"
