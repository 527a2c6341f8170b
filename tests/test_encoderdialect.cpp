// Command lines of both dialects, the quality table and microphone discovery.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "TestSupport.h"
#include "platform/CommandOutput.h"
#include "recorder/LinuxDialect.h"
#include "recorder/QualityPreset.h"
#include "recorder/WatermarkFiles.h"
#include "recorder/WatermarkSettings.h"
#include "recorder/WindowsDialect.h"

// Tests that each encoder dialect turns recording options into the command line the encoder
// expects, and that device listings are read back into a microphone choice. WindowsDialect
// commands are compared as whole strings. LinuxDialect commands are split with
// QProcess::splitCommand and checked per input through inputOptions, because each input's options
// must come before its "-i". QualityPreset maps a quality index to the rate texts that both
// dialects embed, and parseMicrophone results are reduced by discover to the 0 or -11 the tables
// use. Some Linux tests set DISPLAY, XDG_DATA_HOME, the working directory or the program override,
// and tests needing a real ffmpeg skip when it is absent. The metatype declaration lets
// WatermarkSettings serve as a QTest data column.
Q_DECLARE_METATYPE(WatermarkSettings)

namespace {
// Runs a shell command through CommandOutput::collect and trims the text, so MD5 lines from
// separate runs compare equal whatever whitespace ends them.
QString run(const QString &command) {
    return CommandOutput::collect(command).trimmed();
}

// Builds a text watermark; mode 2 is the text mode in both dialects. Going by watermarkFragments,
// position 0 is top right, 1 top left, 2 bottom right and 3 bottom left. Colour 0 is black, 1
// white, 2 red, 3 yellow and 4 green, so the defaults give white at size 36.
WatermarkSettings textMark(const QString &text, int pos = 0, int colour = 1, int size = 36) {
    WatermarkSettings w;
    w.mode = 2;
    w.text = text;
    w.posText = pos;
    w.fontColor = colour;
    w.fontSize = size;
    return w;
}

// Builds a picture watermark (mode 1), with the same four corner positions as the text mark.
WatermarkSettings pictureMark(int pos) {
    WatermarkSettings w;
    w.mode = 1;
    w.posPic = pos;
    return w;
}

// Index of the first argument equal to `value` at or after `from`.
int argIndex(const QStringList &args, const QString &value, int from = 0) {
    // QStringList::indexOf gives -1 when the value is absent, which callers check where the option
    // may be missing.
    return args.indexOf(value, from);
}

// The options that precede each "-i": one entry per input.
QList<QStringList> inputOptions(const QStringList &args) {
    // Each entry runs from the end of the previous input's value through "-i" and its value. For
    // {"ffmpeg","-y","-f","pulse","-i","a","-f","x11grab","-i",":7"} the entries are
    // {"ffmpeg","-y","-f","pulse","-i","a"} and {"-f","x11grab","-i",":7"}. The first entry also
    // holds the program and -y, and output options after the last input belong to no entry.
    QList<QStringList> inputs;
    int begin = 0;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-i")) {
            // The length of i - begin + 2 keeps the "-i" and the argument after it, so last() of
            // each entry is that input's source.
            QStringList opts = args.mid(begin, i - begin + 2);
            inputs << opts;
            // Skips past the input's value so the next entry starts with that input's first
            // option.
            begin = i + 2;
        }
    }
    return inputs;
}

// A discovery in the tables' terms: 0 when the encoder listed its devices,
// -11 when it could not; the microphone changes only when one was found.
int discover(const EncoderDialect &dialect, const QString &listing, QString &microphone) {
    // listed and device are independent: a listing can be recognised with no usable device, which
    // gives 0 with the microphone left as it was.
    const MicrophoneSearch search = dialect.parseMicrophone(listing);
    if (!search.device.isEmpty())
        microphone = search.device;
    return search.listed ? 0 : -11;
}
} // namespace

// One test function per behaviour; most are table-driven, with a _data slot filling rows that the
// matching slot reads with QFETCH.
class TestEncoderDialect : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls cleanup after every test function, so a program override set by linuxProgram or
    // linuxDiscoveryThroughTheEncoder cannot reach programPath checks in later tests.
    void cleanup() { LinuxDialect::setProgramOverride(QString()); }

    void qualityTable_data();
    void qualityTable();
    void windowsWorkedExample();
    void windowsCommands_data();
    void windowsCommands();
    void watermarkFragments_data();
    void watermarkFragments();
    void windowsOtherCommands();
    void windowsMicrophone_data();
    void windowsMicrophone();
    void linuxInputsAndOrder();
    void linuxFramesFromThePipe();
    void linuxSoundSources_data();
    void linuxSoundSources();
    void linuxRegion_data();
    void linuxRegion();
    void linuxOutputFormats_data();
    void linuxOutputFormats();
    void linuxProgram();
    void linuxDiscoveryThroughTheEncoder();
    void linuxFontLookup_data();
    void linuxFontLookup();
    void linuxPictureFromDataFolder();
    void linuxMicrophone_data();
    void linuxMicrophone();
    void watermarkTextSurvivesSplitting_data();
    void watermarkTextSurvivesSplitting();
};

void TestEncoderDialect::qualityTable_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("fps");
    QTest::addColumn<QString>("video");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("audio");
    QTest::newRow("low") << 0 << "15"
                         << "1000k"
                         << "24000"
                         << "32k";
    QTest::newRow("recommended") << 1 << "29.97"
                                 << "2000k"
                                 << "44100"
                                 << "128k";
    QTest::newRow("high") << 2 << "29.97"
                          << "3000k"
                          << "48000"
                          << "256k";
    // Indexes outside 0..2 fall back to the recommended preset, so 3 and -1 both give the values
    // of index 1.
    QTest::newRow("unknown 3") << 3 << "29.97"
                               << "2000k"
                               << "44100"
                               << "128k";
    QTest::newRow("unknown -1") << -1 << "29.97"
                                << "2000k"
                                << "44100"
                                << "128k";
}

void TestEncoderDialect::qualityTable() {
    QFETCH(QString, fps);
    QFETCH(QString, video);
    QFETCH(QString, rate);
    QFETCH(QString, audio);
    QFETCH(int, index);
    // The index is fetched last, but QFETCH order has no effect; each row is read by column name.
    const QualityPreset p = QualityPreset::forIndex(index);
    QCOMPARE(p.frameRateText(), fps);
    QCOMPARE(p.videoBitRateText(), video);
    QCOMPARE(p.sampleRateText(), rate);
    QCOMPARE(p.audioBitRateText(), audio);
}

void TestEncoderDialect::windowsWorkedExample() {
    // Both sound sources plus a region: two dshow inputs mixed by amix, then gdigrab with the
    // region's offset and size, then the recommended preset's rates.
    RecordingOptions o;
    o.audioMode = AudioMode::Both;
    // The device arrives already quoted and is placed after "audio=" unchanged, giving audio="Mic
    // (USB)" in the command.
    o.microphoneDevice = QStringLiteral("\"Mic (USB)\"");
    o.quality = 1;
    o.region = QRect(100, 200, 640, 480);
    WatermarkSettings none;
    // The options keep only a pointer, so the settings must live until recordCommand returns.
    // Default settings add no filter at all.
    o.watermark = &none;
    const QString out = QStringLiteral("\"C:/Videos/WLO_TEMP/a@0.mp4\"");
    QCOMPARE(WindowsDialect().recordCommand(o, out),
             QStringLiteral("ffmpeg.exe -y -f dshow -i audio=virtual-audio-capturer -f dshow -i "
                            "audio=\"Mic (USB)\" "
                            "-filter_complex amix=inputs=2:duration=first:dropout_transition=2 -f "
                            "gdigrab -offset_x "
                            "100 -offset_y 200 -video_size 640x480 -draw_mouse 1 -i desktop "
                            "-framerate 29.97 -r 29.97 "
                            "-b:v 2000k -c:v libx264 -preset ultrafast -pix_fmt yuv420p -ar 44100 "
                            "-ab 128k -c:a aac "
                            "\"C:/Videos/WLO_TEMP/a@0.mp4\""));

    // With a text mark the -vf drawtext filter goes after the audio codec and before the output
    // path. Position 0 puts the text 128 pixels from the right edge and 72 from the top.
    const WatermarkSettings abc = textMark(QStringLiteral("abc"));
    o.watermark = &abc;
    QVERIFY(WindowsDialect().recordCommand(o, out).endsWith(QStringLiteral(
        " -c:a aac -vf \"drawtext=fontfile='font.otf':text='abc':x=(w-text_w)-128:y=72:fontsize=36:"
        "fontcolor=white@0.5 \" \"C:/Videos/WLO_TEMP/a@0.mp4\"")));
}

void TestEncoderDialect::windowsCommands_data() {
    QTest::addColumn<int>("audio");
    QTest::addColumn<QString>("mic");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QString>("expected");
    const QString video = QStringLiteral(" -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    // Low preset: frame rate 15, 1000k video, 24000 Hz and 32k audio, with the region's offset and
    // size on gdigrab.
    QTest::newRow("system sound, low quality")
        << 0 << "" << 0 << QRect(0, 0, 320, 240)
        << "ffmpeg.exe -y -f dshow -i audio=virtual-audio-capturer -f gdigrab -offset_x 0 "
           "-offset_y 0 -video_size "
           "320x240 -draw_mouse 1 -i desktop -framerate 15 -r 15 -b:v 1000k" +
               video + " -ar 24000 -ab 32k -c:a aac \"o.mp4\"";
    // Microphone mode with no device drops sound completely, including the audio rate, bitrate and
    // codec options.
    QTest::newRow("microphone missing: silent") << 1 << "" << 1 << QRect(8, 6, 100, 50)
                                                << "ffmpeg.exe -y -f gdigrab -offset_x 8 -offset_y "
                                                   "6 -video_size 100x50 -draw_mouse 1 -i desktop "
                                                   "-framerate 29.97 -r 29.97 -b:v 2000k" +
                                                       video + " \"o.mp4\"";
    // A one-character device name is treated the same as an empty one, so this row also records
    // silently.
    QTest::newRow("one-character microphone counts as missing")
        << 1 << "x" << 1 << QRect()
        << "ffmpeg.exe -y -f gdigrab -draw_mouse 1 -i desktop -framerate 29.97 -r 29.97 -b:v "
           "2000k" +
               video + " \"o.mp4\"";
    // QRect() is empty, so the offset and size options are omitted and gdigrab grabs the whole
    // desktop.
    QTest::newRow("microphone, high quality, whole desktop")
        << 1 << "\"Mic (USB)\"" << 2 << QRect()
        << "ffmpeg.exe -y -f dshow -i audio=\"Mic (USB)\" -f gdigrab -draw_mouse 1 -i desktop "
           "-framerate 29.97 -r "
           "29.97 -b:v 3000k" +
               video + " -ar 48000 -ab 256k -c:a aac \"o.mp4\"";
    // Both mode without a microphone keeps the loopback input alone and skips amix. Quality 9
    // falls back to the recommended preset.
    QTest::newRow("both without microphone: loopback only, no amix")
        << 2 << "" << 9 << QRect()
        << "ffmpeg.exe -y -f dshow -i audio=virtual-audio-capturer -f gdigrab -draw_mouse 1 -i "
           "desktop -framerate "
           "29.97 -r 29.97 -b:v 2000k" +
               video + " -ar 44100 -ab 128k -c:a aac \"o.mp4\"";
    // audioModeFromIndex(3) gives a mode that records no sound, even though a microphone is set.
    QTest::newRow("audio index out of range: silent")
        << 3 << "\"Mic (USB)\"" << 1 << QRect()
        << "ffmpeg.exe -y -f gdigrab -draw_mouse 1 -i desktop -framerate 29.97 -r 29.97 -b:v "
           "2000k" +
               video + " \"o.mp4\"";
}

void TestEncoderDialect::windowsCommands() {
    QFETCH(int, audio);
    QFETCH(QString, mic);
    QFETCH(int, quality);
    QFETCH(QRect, region);
    RecordingOptions o;
    o.audioMode = audioModeFromIndex(audio);
    o.microphoneDevice = mic;
    o.quality = quality;
    o.region = region;
    QFETCH(QString, expected);
    // The output path is passed already quoted, and recordCommand appends it as given. The
    // watermark pointer is left at its default.
    QCOMPARE(WindowsDialect().recordCommand(o, QStringLiteral("\"o.mp4\"")), expected);
}

void TestEncoderDialect::watermarkFragments_data() {
    QTest::addColumn<WatermarkSettings>("mark");
    QTest::addColumn<QString>("expected");
    const QString pic =
        QStringLiteral(" -vf \"movie=water.png [watermark]; [in][watermark] overlay=%1 [out]\"");
    // Default settings produce no filter, nor does an unknown mode, even with text set.
    QTest::newRow("none") << WatermarkSettings() << QString();
    WatermarkSettings odd;
    odd.mode = 7;
    odd.text = QStringLiteral("abc");
    QTest::newRow("unknown mode") << odd << QString();
    // Picture offsets are 128 pixels from the side and 72 from the top or bottom edge, written in
    // overlay's main_w/overlay_w terms for the right and bottom corners.
    QTest::newRow("picture top right") << pictureMark(0) << pic.arg("main_w-overlay_w-128:72");
    QTest::newRow("picture top left") << pictureMark(1) << pic.arg("128:72");
    QTest::newRow("picture bottom right")
        << pictureMark(2) << pic.arg("main_w-overlay_w-128:main_h-overlay_h-72");
    QTest::newRow("picture bottom left") << pictureMark(3) << pic.arg("128:main_h-overlay_h-72");
    // Position 4 matches no corner, so the overlay argument is empty while the rest of the filter
    // stays.
    QTest::newRow("picture position out of range") << pictureMark(4) << pic.arg("");
    const QString text =
        QStringLiteral(" -vf \"drawtext=fontfile='font.otf':text='%1':%2:fontsize=%3:%4 \"");
    // Colours always carry @0.5, half opacity; bottom placement uses (h-text_h)-72.
    QTest::newRow("text bottom right red 20")
        << textMark("hello world", 2, 2, 20)
        << text.arg("hello world", "x=(w-text_w)-128:y=(h-text_h)-72", "20", "fontcolor=red@0.5");
    QTest::newRow("text top left black")
        << textMark("abc", 1, 0) << text.arg("abc", "x=128:y=72", "36", "fontcolor=black@0.5");
    QTest::newRow("text bottom left yellow")
        << textMark("abc", 3, 3)
        << text.arg("abc", "x=128:y=(h-text_h)-72", "36", "fontcolor=yellow@0.5");
    // Non-ASCII text is passed through as is, with no escaping.
    QTest::newRow("Chinese text green")
        << textMark(QString::fromUtf8("我的录屏"), 0, 4)
        << text.arg(QString::fromUtf8("我的录屏"), "x=(w-text_w)-128:y=72", "36",
                    "fontcolor=green@0.5");
    // Out-of-range position and colour leave their fields empty, giving "::" and a trailing ":",
    // while the filter is still emitted.
    QTest::newRow("text position and colour out of range")
        << textMark("abc", 4, 5)
        << QStringLiteral(" -vf \"drawtext=fontfile='font.otf':text='abc'::fontsize=36: \"");
}

void TestEncoderDialect::watermarkFragments() {
    QFETCH(WatermarkSettings, mark);
    QFETCH(QString, expected);
    QCOMPARE(WindowsDialect().watermarkFilter(&mark), expected);
    // A null watermark pointer gives an empty filter, checked once per row.
    QCOMPARE(WindowsDialect().watermarkFilter(nullptr), QString());
}

void TestEncoderDialect::windowsOtherCommands() {
    WindowsDialect d;
    // Asks dshow to list devices; the "dummy" input exists only to satisfy the "-i" requirement.
    QCOMPARE(d.listDevicesCommand(),
             QStringLiteral("ffmpeg.exe -list_devices true -f dshow -i dummy"));
    // Both paths are quoted. "-safe 0" lets the concat list hold absolute paths, and "-c copy"
    // joins the pieces without re-encoding.
    QCOMPARE(
        d.concatCommand(QStringLiteral("C:/v/WLO_TEMP/list.txt"), QStringLiteral("C:/v/a.mp4")),
        QStringLiteral("ffmpeg.exe -y -f concat -safe 0 -i \"C:/v/WLO_TEMP/list.txt\" -c copy "
                       "\"C:/v/a.mp4\""));
}

void TestEncoderDialect::windowsMicrophone_data() {
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("after");
    const QString video = QStringLiteral(
        "[dshow @ 0000] DirectShow video devices (some may be both video and audio devices)\n"
        "[dshow @ 0000]  \"Integrated Camera\"\n"
        "[dshow @ 0000]     Alternative name \"@device_pnp_cam\"\n");
    // The first audio device after the heading wins, with its quotes kept. Its "Alternative name"
    // line belongs to it and is not taken as a device.
    QTest::newRow("first audio device is the microphone")
        << video + "[dshow @ 0000] DirectShow audio devices\n[dshow @ 0000]  \"Mic (USB)\"\n"
                   "[dshow @ 0000]     Alternative name \"@device_cm_{33D9A762}\\wave_{ABC}\"\n"
                   "[dshow @ 0000]  \"virtual-audio-capturer\"\n"
        << "" << 0 << "\"Mic (USB)\"";
    // When the loopback device comes first, the search stops there, so the old microphone stays
    // and the microphone listed after it is ignored.
    QTest::newRow("loopback first: unchanged, later devices not searched")
        << video + "[dshow @ 0000] DirectShow audio devices\n[dshow @ 0000]  "
                   "\"virtual-audio-capturer\"\n"
                   "[dshow @ 0000]     Alternative name \"@device_sw_{X}\"\n[dshow @ 0000]  \"Mic "
                   "(USB)\"\n"
                   "[dshow @ 0000]     Alternative name \"@device_cm_{Y}\"\n"
        << "\"Old Mic\"" << 0 << "\"Old Mic\"";
    // The alternative name sits after 130 blanks, too far from the device line, so no device is
    // accepted; the listing still counts as listed and gives 0.
    QTest::newRow("alternative name too far away")
        << "DirectShow audio devices\n \"Mic (USB)\"\n" + QString(130, QLatin1Char(' ')) +
               "Alternative name \"x\"\n"
        << "" << 0 << "";
    // Listings with no audio heading, or with a heading but no device after it, still return 0,
    // because the encoder did answer.
    QTest::newRow("no audio section") << video << "" << 0 << "";
    QTest::newRow("no audio devices after the heading") << video + "DirectShow audio devices\n"
                                                        << "" << 0 << "";
    // Only an empty listing gives -11, and the previous microphone is kept.
    QTest::newRow("empty listing") << ""
                                   << "\"Old Mic\"" << -11 << "\"Old Mic\"";
}

void TestEncoderDialect::windowsMicrophone() {
    QFETCH(int, result);
    QFETCH(QString, after);
    QFETCH(QString, listing);
    QFETCH(QString, before);
    QString mic = before;
    // discover writes into mic only when a device was found, so before must equal after in every
    // row without one.
    QCOMPARE(discover(WindowsDialect(), listing, mic), result);
    QCOMPARE(mic, after);
}

void TestEncoderDialect::linuxInputsAndOrder() {
    // x11grab takes the display from DISPLAY, giving the input ":7+100,200", the display plus the
    // region's offset.
    qputenv("DISPLAY", ":7");
    RecordingOptions o;
    o.audioMode = AudioMode::Both;
    o.microphoneDevice = QStringLiteral("test-mic");
    o.region = QRect(100, 200, 640, 480);
    // A ratio of 1 leaves the offsets and size unscaled; linuxRegion covers other ratios.
    o.devicePixelRatio = 1;
    const QStringList args =
        QProcess::splitCommand(LinuxDialect().recordCommand(o, QStringLiteral("\"/tmp/a@0.mp4\"")));
    const QList<QStringList> inputs = inputOptions(args);
    QCOMPARE(inputs.size(), 3);
    // Sound first, the screen last; every live input gets a deep queue. The
    // sound comes at the preset's rate, timed against the screen (input 2).
    QVERIFY(inputs[0].join(' ').endsWith(
        "-f pulse -sample_rate 44100 -fragment_size 1764 -i virtual-audio-capturer"));
    QVERIFY(inputs[1].join(' ').endsWith(
        "-f pulse -sample_rate 44100 -fragment_size 1764 -i test-mic"));
    for (int i : {0, 1})
        QCOMPARE(inputs[i][argIndex(inputs[i], "-isync") + 1], QStringLiteral("2"));
    QVERIFY(inputs[2].join(' ').contains("-f x11grab"));
    for (const QStringList &in : inputs) {
        const int q = argIndex(in, "-thread_queue_size");
        // The message prints the whole input when its queue option is missing or below 512.
        QVERIFY2(q >= 0 && in[q + 1].toInt() >= 512, qPrintable(in.join(' ')));
    }
    // -framerate is an input option of the grab: it must precede its -i.
    const int fr = argIndex(inputs[2], "-framerate");
    QVERIFY(fr >= 0);
    QCOMPARE(inputs[2][fr + 1], QStringLiteral("29.97"));
    // The grab's source is the display plus the unscaled offset, and it is the last argument of
    // that input.
    QCOMPARE(inputs[2].mid(inputs[2].size() - 2), (QStringList{"-i", ":7+100,200"}));
    QVERIFY(inputs[2].contains("-draw_mouse") && inputs[2].contains("640x480"));

    // Everything after the grab's source is output options, so the encoder settings below are
    // looked up there only.
    const QStringList outputOpts = args.mid(argIndex(args, ":7+100,200") + 1);
    for (const char *o :
         {"-r", "-b:v", "-c:v", "-preset", "-pix_fmt", "-ar", "-ab", "-c:a", "-flush_packets"})
        QVERIFY2(outputOpts.contains(QLatin1String(o)), o);
    // Wall-clock stamps kept as they are would start the file at the sound
    // and freeze the first frame over the gap.
    QVERIFY(!args.contains("-copyts"));
    // A constant frame rate in every container, each frame in the slot its
    // own stamp is nearest to.
    QCOMPARE(outputOpts[argIndex(outputOpts, "-fps_mode") + 1], QStringLiteral("cfr"));
    QCOMPARE(outputOpts[argIndex(outputOpts, "-vf") + 1], QStringLiteral("fps=29.97"));
    QCOMPARE(outputOpts[argIndex(outputOpts, "-flush_packets") + 1], QStringLiteral("1"));
    // QProcess::splitCommand removes the quotes, so the first argument is the bare program path
    // and -y lets an existing file be overwritten.
    QCOMPARE(args.mid(0, 2), (QStringList{LinuxDialect::programPath(), "-y"}));
    // The quoted output comes back as the bare path after splitting.
    QCOMPARE(args.last(), QStringLiteral("/tmp/a@0.mp4"));
    // Each source is cut to the first frame (less the AAC priming) and its
    // holes filled before the mix, which adds samples regardless of stamps.
    QVERIFY(args.contains("[0:a]aresample=async=1:first_pts=1024[s0];"
                          "[1:a]aresample=async=1:first_pts=1024[s1];"
                          "[s0][s1]amix=inputs=2:duration=first:dropout_transition=2"));
    // With two sources the timing is done inside the mix filter graph, so no separate -af appears.
    QVERIFY(!args.contains("-af"));
}

// A Wayland session's picture: raw frames the program writes into a FIFO,
// at the preset's own rate (29.97, not 30, or the constant-rate output
// drops a frame every half minute), with the sound timed against it.
void TestEncoderDialect::linuxFramesFromThePipe() {
    RecordingOptions o;
    o.audioMode = AudioMode::System;
    o.region = QRect(100, 200, 640, 480);
    // The FIFO path contains a blank; it must stay one argument after splitting.
    o.rawVideo.path = QStringLiteral("/tmp/my videos/a@0.mp4.frames");
    o.rawVideo.size = QSize(1280, 720);
    o.rawVideo.fps = 29.97;
    const QStringList args =
        QProcess::splitCommand(LinuxDialect().recordCommand(o, QStringLiteral("\"/tmp/a@0.mp4\"")));
    const QList<QStringList> inputs = inputOptions(args);
    QCOMPARE(inputs.size(), 2);
    // Only the system sound is recorded here, so the screen is input 1 and the sound syncs against
    // it.
    QCOMPARE(inputs[0][argIndex(inputs[0], "-isync") + 1], QStringLiteral("1"));
    QVERIFY2(inputs[1].join(' ').endsWith("-f rawvideo -pix_fmt yuv420p -video_size 1280x720 "
                                          "-framerate 29.97 -i /tmp/my videos/a@0.mp4.frames"),
             qPrintable(inputs[1].join(' ')));
    QCOMPARE(inputs[1].last(), o.rawVideo.path);
    // A raw-video path replaces the X11 grab entirely.
    QVERIFY(!args.join(' ').contains("x11grab"));
    const QStringList outputOpts = args.mid(args.indexOf(o.rawVideo.path) + 1);
    // The output rate matches the FIFO's 29.97, found after the FIFO path.
    QCOMPARE(outputOpts[argIndex(outputOpts, "-r") + 1], QStringLiteral("29.97"));
}

void TestEncoderDialect::linuxSoundSources_data() {
    QTest::addColumn<int>("audio");
    QTest::addColumn<QString>("mic");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QString>("audioOpts"); // empty: no audio encoding at all
    // Each row gives the pulse sources expected in order; an empty audioOpts means no audio
    // options at all.
    QTest::newRow("system sound, low")
        << 0 << "test-mic" << 0 << QStringList{"virtual-audio-capturer"}
        << "-ar 24000 -ab 32k -c:a aac";
    QTest::newRow("microphone, high")
        << 1 << "test-mic" << 2 << QStringList{"test-mic"} << "-ar 48000 -ab 256k -c:a aac";
    QTest::newRow("microphone missing") << 1 << "" << 1 << QStringList{} << "";
    QTest::newRow("both without microphone")
        << 2 << "" << 1 << QStringList{"virtual-audio-capturer"} << "-ar 44100 -ab 128k -c:a aac";
    // commandQuote wraps the name so splitting returns the bare "my mic" as a single argument.
    QTest::newRow("microphone with a blank in its name")
        << 1 << EncoderDialect::commandQuote("my mic") << 1 << QStringList{"my mic"}
        << "-ar 44100 -ab 128k -c:a aac";
    // Index -1 maps to a mode without sound, so the microphone is ignored.
    QTest::newRow("no sound") << -1 << "test-mic" << 1 << QStringList{} << "";
}

void TestEncoderDialect::linuxSoundSources() {
    QFETCH(int, audio);
    QFETCH(QString, mic);
    QFETCH(int, quality);
    QFETCH(QStringList, sources);
    QFETCH(QString, audioOpts);
    RecordingOptions o;
    o.region = QRect(0, 0, 320, 240);
    o.audioMode = audioModeFromIndex(audio);
    o.microphoneDevice = mic;
    o.quality = quality;
    // An flv output keeps the test off the MP4-only fragment options.
    const QString cmd = LinuxDialect().recordCommand(o, QStringLiteral("\"/tmp/a.flv\""));
    const QStringList args = QProcess::splitCommand(cmd);
    QStringList pulse;
    // Only pulse inputs count as sound, and last() of each is its source name.
    for (const QStringList &in : inputOptions(args))
        if (in.contains("pulse"))
            pulse << in.last();
    QCOMPARE(pulse, sources);
    // amix appears exactly when two sources are recorded.
    QCOMPARE(cmd.contains("amix"), sources.size() == 2);
    const QualityPreset preset = QualityPreset::forIndex(quality);
    for (const QStringList &in : inputOptions(args)) {
        if (!in.contains("pulse"))
            continue;
        // The server delivers the preset's rate; the sound is timed against
        // the screen, the input after the sound inputs.
        QCOMPARE(in[argIndex(in, "-sample_rate") + 1], preset.sampleRateText());
        // 10 ms pieces of 16-bit stereo: a stop does not wait long for one.
        QCOMPARE(in[argIndex(in, "-fragment_size") + 1].toInt(),
                 preset.sampleRateText().toInt() * 4 / 100);
        // The screen follows the sound inputs, so its index equals the number of sound sources: 1
        // or 2.
        QCOMPARE(in[argIndex(in, "-isync") + 1], QString::number(sources.size()));
    }
    // One source: its timing filter on its own.
    QCOMPARE(args.contains("-af"), sources.size() == 1);
    // With one source the same aresample filter as the mixed case is applied through -af.
    if (sources.size() == 1)
        QCOMPARE(args[argIndex(args, "-af") + 1],
                 QStringLiteral("aresample=async=1:first_pts=1024"));
    // No sound inputs means no audio rate, bitrate or codec options at all.
    if (audioOpts.isEmpty())
        QVERIFY(!args.contains("-ar") && !args.contains("-ab") && !args.contains("-c:a"));
    else
        QVERIFY2(cmd.contains(audioOpts), qPrintable(cmd));
    const QualityPreset p = QualityPreset::forIndex(quality);
    // The trailing blank keeps "-framerate 15" from matching a longer rate. Both the input
    // -framerate and the output -r use the preset's text.
    QVERIFY(cmd.contains("-framerate " + p.frameRateText() + " ") &&
            cmd.contains(" -r " + p.frameRateText() + " "));
}

void TestEncoderDialect::linuxRegion_data() {
    QTest::addColumn<QRect>("region");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("size"); // empty: no command at all
    // Offsets and size are multiplied by the device pixel ratio; the screen input is ":7+x,y".
    QTest::newRow("plain") << QRect(100, 200, 640, 480) << 1.0 << ":7+100,200"
                           << "640x480";
    QTest::newRow("HiDPI 2x") << QRect(100, 200, 640, 480) << 2.0 << ":7+200,400"
                              << "1280x960";
    // 11 × 1.5 = 16.5 and 21 × 1.5 = 31.5 become 17 and 32. The size 961.5 × 541.5 becomes 960 ×
    // 540, the even sizes below it.
    QTest::newRow("HiDPI 1.5x, odd device size made even")
        << QRect(11, 21, 641, 361) << 1.5 << ":7+17,32"
        << "960x540";
    QTest::newRow("smallest: 2 x 2") << QRect(5, 5, 2, 2) << 1.0 << ":7+5,5"
                                     << "2x2";
    // 1 × 1 at ratio 2 is 2 × 2 device pixels, large enough to keep.
    QTest::newRow("1 x 1 at scale 2 is 2 x 2 pixels") << QRect(5, 5, 1, 1) << 2.0 << ":7+10,10"
                                                      << "2x2";
    QTest::newRow("whole 1920 x 1080 screen") << QRect(0, 0, 1920, 1080) << 1.0 << ":7+0,0"
                                              << "1920x1080";
    // x11grab without a size grabs the whole screen: no command at all.
    QTest::newRow("empty region") << QRect() << 1.0 << ""
                                  << "";
    // Zero width, or a side that falls under 2 once made even (1 × 1, 1 × 300, and 300 × 1.5 at
    // 1.5), gives an empty command.
    QTest::newRow("zero-width region") << QRect(5, 5, 0, 100) << 2.0 << ""
                                       << "";
    QTest::newRow("1 x 1") << QRect(5, 5, 1, 1) << 1.0 << ""
                           << "";
    QTest::newRow("1 x 300") << QRect(5, 5, 1, 300) << 1.0 << ""
                             << "";
    QTest::newRow("300 x 1 at scale 1.5") << QRect(5, 5, 300, 1) << 1.5 << ""
                                          << "";
}

void TestEncoderDialect::linuxRegion() {
    QFETCH(QRect, region);
    QFETCH(double, ratio);
    qputenv("DISPLAY", ":7");
    RecordingOptions o;
    o.audioMode = AudioMode::None;
    o.region = region;
    o.devicePixelRatio = ratio;
    QFETCH(QString, input);
    QFETCH(QString, size);
    const QString cmd = LinuxDialect().recordCommand(o, QStringLiteral("\"a.mp4\""));
    if (size.isEmpty()) {
        // An empty command is the only result expected for these rows.
        QCOMPARE(cmd, QString());
        return;
    }
    const QStringList args = QProcess::splitCommand(cmd);
    const QStringList grab = inputOptions(args).last();
    QCOMPARE(grab.last(), input);
    const int vs = argIndex(grab, "-video_size");
    // A missing -video_size compares as an empty string rather than reading the wrong argument.
    QCOMPARE(vs >= 0 ? grab[vs + 1] : QString(), size);
}

void TestEncoderDialect::linuxOutputFormats_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("fragmented");
    QTest::newRow("mp4") << "/tmp/a@0.mp4" << true;
    QTest::newRow("flv") << "/tmp/a@0.flv" << false;
    // The extension check ignores case: FLV is no more fragmented than flv.
    QTest::newRow("FLV upper case") << "/tmp/A@0.FLV" << false;
    // Blanks, an apostrophe, non-ASCII and double quotes must all survive quote followed by
    // splitCommand.
    QTest::newRow("spaces, apostrophe, Chinese, quote")
        << QString::fromUtf8("/tmp/my videos/it's 录屏 \"x\"/2026-12-12 10:30@0.mp4") << true;
}

void TestEncoderDialect::linuxOutputFormats() {
    QFETCH(QString, path);
    QFETCH(bool, fragmented);
    LinuxDialect d;
    RecordingOptions o;
    o.region = QRect(0, 0, 320, 240);
    // quote is applied to the output path here, so the round trip through splitCommand must give
    // back the exact path.
    const QStringList args = QProcess::splitCommand(d.recordCommand(o, d.quote(path)));
    QCOMPARE(args.last(), path);
    const int mf = argIndex(args, "-movflags");
    QCOMPARE(mf >= 0, fragmented);
    if (fragmented) {
        // frag_keyframe with empty_moov writes the MP4 as fragments, so the file is readable
        // before the encoder finishes. -frag_duration 1000000 is one second in microseconds.
        QVERIFY(args[mf + 1].contains("frag_keyframe") && args[mf + 1].contains("empty_moov"));
        QCOMPARE(args[argIndex(args, "-frag_duration") + 1], QStringLiteral("1000000"));
    }
    // Packets are flushed for every format, fragmented or not.
    QCOMPARE(args[argIndex(args, "-flush_packets") + 1], QStringLiteral("1"));
}

void TestEncoderDialect::linuxProgram() {
    LinuxDialect d;
    // Nothing beside the test program: PATH decides.
    QCOMPARE(LinuxDialect::programPath(), QStandardPaths::findExecutable("ffmpeg"));
    // The override holds a blank, so each command must quote it for the path to stay one argument.
    LinuxDialect::setProgramOverride(QStringLiteral("/opt/my tools/ffmpeg"));
    RecordingOptions wholeScreen;
    wholeScreen.region = QRect(0, 0, 1920, 1080);
    for (const QString &cmd :
         {d.listDevicesCommand(), d.concatCommand("/a b/list.txt", "/a b/out.mp4"),
          d.recordCommand(wholeScreen, "\"o.mp4\"")})
        QCOMPARE(QProcess::splitCommand(cmd).first(), QStringLiteral("/opt/my tools/ffmpeg"));
    // An apostrophe in the output path survives quoting and splitting.
    QCOMPARE(QProcess::splitCommand(d.concatCommand("/a b/list.txt", "/a b/it's.mp4")),
             (QStringList{"/opt/my tools/ffmpeg", "-y", "-f", "concat", "-safe", "0", "-i",
                          "/a b/list.txt", "-c", "copy", "/a b/it's.mp4"}));
    // On Linux the device listing asks the pulse input for its sources.
    QCOMPARE(QProcess::splitCommand(d.listDevicesCommand()).mid(1),
             (QStringList{"-hide_banner", "-sources", "pulse"}));
}

// Discovery end to end through the program override: a missing encoder
// gives -11, a listing from the stand-in gives its default source.
void TestEncoderDialect::linuxDiscoveryThroughTheEncoder() {
    const LinuxDialect d;
    QString mic = QStringLiteral("old");
    // A program that does not exist gives an empty output, so discover returns -11 and the
    // microphone stays.
    LinuxDialect::setProgramOverride(QStringLiteral("/nonexistent/ffmpeg"));
    QCOMPARE(CommandOutput::collect(d.listDevicesCommand()), QString());
    QCOMPARE(discover(d, CommandOutput::collect(d.listDevicesCommand()), mic), -11);
    QCOMPARE(mic, QStringLiteral("old"));

    QTemporaryDir dir;
    QFile listing(dir.filePath(QStringLiteral("sources.txt")));
    QVERIFY(listing.open(QIODevice::WriteOnly));
    // The listing marks the default source with "*"; the monitor line is listed first.
    listing.write(
        "Auto-detected sources for pulse:\n  alsa_output.monitor [Monitor of Built-in] (none)\n"
        "* alsa_input.usb [USB Headset] (none)\n");
    listing.close();
    // The variable names the file for the program from TestSupport::fakeEncoder; the test expects
    // that program to print it as its listing.
    qputenv("FAKE_FFMPEG_MODE", "print-file:" + listing.fileName().toLocal8Bit());
    LinuxDialect::setProgramOverride(TestSupport::fakeEncoder());
    QCOMPARE(discover(d, CommandOutput::collect(d.listDevicesCommand()), mic), 0);
    // The source marked as default is chosen, not the monitor listed before it.
    QCOMPARE(mic, QStringLiteral("alsa_input.usb"));
}

void TestEncoderDialect::linuxFontLookup_data() {
    QTest::addColumn<QStringList>("fonts"); // relative to an install prefix
    QTest::addColumn<QString>("expected");  // relative to the prefix; "font.otf": the bare name
    // Rows give the fonts present under a temporary prefix; the lookup tries beside the program,
    // then the share folder, then the bare name.
    QTest::newRow("build tree: beside the program")
        << QStringList{"bin/font.otf", "share/vrnvcapture/font.otf", "work/font.otf"}
        << "bin/font.otf";
    QTest::newRow("installed: share folder")
        << QStringList{"share/vrnvcapture/font.otf", "work/font.otf"}
        << "share/vrnvcapture/font.otf";
    // With neither install location present the bare name is returned, left for the working
    // directory to resolve.
    QTest::newRow("neither: the working directory's") << QStringList{"work/font.otf"} << "font.otf";
}

// The font is found where the program is, whatever the working directory.
void TestEncoderDialect::linuxFontLookup() {
    QFETCH(QStringList, fonts);
    QFETCH(QString, expected);
    QTemporaryDir prefix;
    for (const QString &font : fonts)
        QVERIFY(TestSupport::writeFile(prefix.filePath(font), "font"));
    const QString saved = QDir::currentPath();
    // The working directory becomes prefix/work, which holds a font in every row, so a lookup led
    // by the working directory would be caught.
    QVERIFY(QDir::setCurrent(prefix.filePath("work")));
    const QString found = WatermarkFiles::fontPath(prefix.filePath("bin"));
    // The directory is restored before comparing, since a failed QCOMPARE returns from the
    // function at once.
    QDir::setCurrent(saved);
    // Found paths are absolute within the prefix, except the bare name.
    QCOMPARE(found, expected == "font.otf" ? expected : prefix.filePath(expected));
}

// The imported picture is named by its absolute path in the data folder,
// quoted for the filter like the font; the encoder finds it from any folder.
void TestEncoderDialect::linuxPictureFromDataFolder() {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty())
        QSKIP("needs ffmpeg");
    QTemporaryDir work;
    // The data folder gets an apostrophe, a colon and non-ASCII text, all of which the filter
    // quoting must carry.
    const QString home = work.filePath(QString::fromUtf8("it's: 家"));
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    // On Linux, QStandardPaths derives the data folder from XDG_DATA_HOME, so picturePath points
    // inside the temporary folder.
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    const QString picture = WatermarkFiles::picturePath();
    QImage red(64, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(QDir().mkpath(QFileInfo(picture).path()));
    QVERIFY(red.save(picture));
    const WatermarkSettings mark = pictureMark(1);
    const QString filter = LinuxDialect().watermarkFilter(&mark);
    // The environment is restored before the checks so a failure does not leave it changed.
    qputenv("XDG_DATA_HOME", savedData);
    QVERIFY2(filter.startsWith(" -vf \"movie=") && filter.contains(QString::fromUtf8("家")),
             qPrintable(filter));

    const QString saved = QDir::currentPath();
    // The working directory has no water.png, so the filter works only if it names the picture by
    // its absolute path.
    QVERIFY(QDir::setCurrent(work.path())); // no water.png here
    const QString out = work.filePath("frame.png");
    run("ffmpeg -hide_banner -v error -f lavfi -i color=c=black:s=320x240:d=1 -frames:v 1" +
        filter + " " + EncoderDialect::commandQuote(out));
    QDir::setCurrent(saved);
    const QImage frame(out);
    QCOMPARE(frame.size(), QSize(320, 240));
    // Position 1 puts the 64 × 32 picture at 128, 72; the point 160, 88 is its centre and must be
    // red.
    const QColor at = frame.pixelColor(128 + 32, 72 + 16);
    QVERIFY2(at.red() > 200 && at.green() < 60 && at.blue() < 60, qPrintable(at.name()));
    // A point outside the picture stays at the black background.
    QCOMPARE(frame.pixelColor(20, 20), QColor(Qt::black));
}

void TestEncoderDialect::linuxMicrophone_data() {
    QTest::addColumn<QString>("listing");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("server");   // a sound server answered
    QTest::addColumn<bool>("loopback"); // the system-sound source is listed
    const QString head = QStringLiteral("Auto-detected sources for pulse:\n");
    // The source marked "*" wins when it is neither a monitor nor the loopback device.
    QTest::newRow("default source")
        << head + "  speakers.monitor [Monitor of Speakers] (none)\n  usb-mic [USB Mic] (none)\n"
                  "* test-mic [TestMicrophone] (none)\n  virtual-audio-capturer "
                  "[virtual-audio-capturer] (none)\n"
        << 0 << "test-mic" << true << true;
    // A monitor default is skipped for the first source that is neither a monitor nor the loopback
    // device: usb-mic.
    QTest::newRow("default is a monitor: first real source")
        << head + "* speakers.monitor [Monitor of Speakers] (none)\n  virtual-audio-capturer [v] "
                  "(none)\n"
                  "  usb-mic [USB Mic] (none)\n  test-mic [TestMicrophone] (none)\n"
        << 0 << "usb-mic" << true << true;
    QTest::newRow("default is the loopback device")
        << head +
               "* virtual-audio-capturer [virtual-audio-capturer] (none)\n  test-mic [T] (none)\n"
        << 0 << "test-mic" << true << true;
    // The description "Monitor of ..." marks a monitor even without ".monitor" in the name; the
    // loopback flag stays false here because that name is not listed.
    QTest::newRow("monitor told by its description")
        << head + "* strange [Monitor of Strange] (none)\n  mic2 [Mic 2] (none)\n"
        << 0 << "mic2" << true << false;
    QTest::newRow("only monitors: unchanged")
        << head + "* speakers.monitor [Monitor of Speakers] (none)\n  virtual-audio-capturer [x] "
                  "(none)\n"
        << 0 << "old" << true << true;
    // Only the exact loopback name counts, so "virtual-audio-capturer-2" is an ordinary source and
    // is chosen.
    QTest::newRow("a name that only begins like the loopback device")
        << head + "* virtual-audio-capturer-2 [x] (none)\n"
        << 0 << "virtual-audio-capturer-2" << true << false;
    // Still listings (the encoder ran), with nothing to record.
    QTest::newRow("a server without any source")
        << head + "Cannot list sources: Cannot allocate memory\n"
        << 0 << "old" << true << false;
    QTest::newRow("no sound server")
        << head + "Cannot list sources: Generic error in an external library\n"
        << 0 << "old" << false << false;
    // An empty listing gives -11 and no loopback, while the table expects the server flag to be
    // true.
    QTest::newRow("empty listing") << "" << -11 << "old" << true << false;
}

void TestEncoderDialect::linuxMicrophone() {
    QFETCH(int, result);
    QFETCH(QString, after);
    QFETCH(QString, listing);
    QFETCH(bool, server);
    QFETCH(bool, loopback);
    QString mic = QStringLiteral("old");
    QCOMPARE(discover(LinuxDialect(), listing, mic), result);
    QCOMPARE(mic, after);
    // The listing is parsed a second time to check the two flags that discover does not return.
    const MicrophoneSearch search = LinuxDialect().parseMicrophone(listing);
    QCOMPARE(search.soundServer, server);
    QCOMPARE(search.systemSoundSource, loopback);
}

void TestEncoderDialect::watermarkTextSurvivesSplitting_data() {
    QTest::addColumn<QString>("text");
    // Each row holds characters with meaning to shell splitting or to the filter syntax: quotes,
    // colons, percent signs, backslashes, brackets, semicolons and commas.
    QTest::newRow("quotes, colon, percent") << QStringLiteral("It's 10:30 \"ok\" 100%");
    QTest::newRow("backslash and brackets") << QStringLiteral("C:\\new [1];2,3");
    // drawtext would expand %{...} unless the text is escaped, which would change the picture.
    QTest::newRow("expansion syntax") << QStringLiteral("%{pts} %{localtime}");
    QTest::newRow("only quotes") << QStringLiteral("'\"'\"\"\"'");
    // Blanks at the ends must stay, since trimming would move the text.
    QTest::newRow("blanks at the ends") << QStringLiteral("  padded  ");
    QTest::newRow("Chinese with colon") << QString::fromUtf8("录屏：10:30 “好”");
}

// The encoder itself renders the escaped text: it must give the same picture
// as the raw text read from a file with expansion switched off.
void TestEncoderDialect::watermarkTextSurvivesSplitting() {
    QFETCH(QString, text);
    QTemporaryDir work;
    // A CJK font is needed so the Chinese row renders glyphs rather than empty boxes.
    const QString font = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
    if (!QFile::exists(font) || QStandardPaths::findExecutable("ffmpeg").isEmpty())
        QSKIP("needs ffmpeg and the Noto CJK font");
    // Copied as font.otf into the working directory, where the reference command finds it by that
    // name.
    QVERIFY(QFile::copy(font, work.filePath("font.otf")));
    QFile ref(work.filePath("ref.txt"));
    QVERIFY(ref.open(QIODevice::WriteOnly));
    ref.write(text.toUtf8());
    ref.close();

    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    const WatermarkSettings mark = textMark(text, 1, 1, 40);
    const QString frame =
        QStringLiteral("ffmpeg -hide_banner -v error -f lavfi -i color=c=black:s=960x160:d=1 "
                       "-frames:v 1");
    // "-f md5 -" prints a hash of the rendered frame, so two renderings compare as short strings.
    const QString escaped = run(frame + LinuxDialect().watermarkFilter(&mark) + " -f md5 -");
    // The reference reads the text from a file with expansion=none, so no escaping is involved.
    const QString raw =
        run(frame + " -vf \"drawtext=fontfile=font.otf:textfile=ref.txt:expansion=none:"
                    "x=128:y=72:fontsize=40:fontcolor=white@0.5\" -f md5 -");
    const QString blank = run(frame + " -f md5 -");
    QDir::setCurrent(saved);
    // A run that failed would print no MD5 line, and two such failures would otherwise compare
    // equal.
    QVERIFY2(escaped.startsWith("MD5="), qPrintable(escaped));
    QCOMPARE(escaped, raw);
    // The text must change the frame, otherwise both hashes could match an empty frame.
    QVERIFY(raw != blank);
}

// QCoreApplication is enough: the tests read and write images through QImage but open no windows.
QTEST_GUILESS_MAIN(TestEncoderDialect)
#include "test_encoderdialect.moc"
