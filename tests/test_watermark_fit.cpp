// How a watermark is kept inside the recorded frame: the size an imported
// picture is stored at, and the size and lines a long text is drawn with.
#include <QtTest>

#include "platform/FontFile.h"
#include "recorder/WatermarkFiles.h"
#include "recorder/WatermarkSettings.h"
#include "recorder/WatermarkTextFit.h"

namespace {
// A font whose every character is half the size wide (a CJK one the whole
// size), lines 1.25 sizes apart: round numbers for the table.
double fixedWidth(const QString &line, int size) {
    double w = 0;
    for (QChar c : line)
        w += c.unicode() < 0x2E80 ? size * 0.5 : size;
    return w;
}
double fixedLine(int size) {
    return size * 1.25;
}
// Lines of `unit` repeated so many times each (a trailing blank dropped).
QStringList lines(const QString &unit, const QList<int> &counts) {
    QStringList out;
    for (int n : counts)
        out << unit.repeated(n).trimmed();
    return out;
}
const QString kFont = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
} // namespace

class TestWatermarkFit : public QObject {
    Q_OBJECT

private slots:
    void pictureSize_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("stored");
        // Room in a 1920 x 1080 frame: 1792 x 1008 (the corner's margins).
        QTest::newRow("small stays") << QSize(200, 100) << QSize(1920, 1080) << QSize(200, 100);
        QTest::newRow("exactly the room")
            << QSize(1792, 1008) << QSize(1920, 1080) << QSize(1792, 1008);
        QTest::newRow("huge square") << QSize(8000, 8000) << QSize(1920, 1080) << QSize(1008, 1008);
        QTest::newRow("wide banner") << QSize(9000, 100) << QSize(1920, 1080) << QSize(1792, 19);
        QTest::newRow("hair-thin stays one pixel")
            << QSize(100000, 10) << QSize(1920, 1080) << QSize(1792, 1);
        QTest::newRow("frame smaller than the margins")
            << QSize(400, 400) << QSize(100, 60) << QSize(60, 60);
        QTest::newRow("unknown picture") << QSize() << QSize(1920, 1080) << QSize();
    }
    void pictureSize() {
        QFETCH(QSize, picture);
        QFETCH(QSize, frame);
        QFETCH(QSize, stored);
        QCOMPARE(WatermarkFiles::fittedPictureSize(picture, frame), stored);
    }

    // The copy's size is read from its PNG header: anything else is no size.
    void pngSize_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
        const QByteArray ihdr = QByteArray("\0\0\0\x0dIHDR", 8);
        QTest::newRow("PNG 1008 x 300")
            << signature + ihdr + QByteArray("\0\0\x03\xf0\0\0\x01\x2c", 8) + QByteArray(20, 0)
            << QSize(1008, 300);
        QTest::newRow("JPEG") << QByteArray("\xff\xd8\xff\xe0\0\x10JFIF").append(QByteArray(30, 0))
                              << QSize();
        QTest::newRow("cut after the signature") << signature + ihdr << QSize();
        QTest::newRow("zero width")
            << signature + ihdr + QByteArray("\0\0\0\0\0\0\x01\x2c", 8) << QSize();
    }
    void pngSize() {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QTemporaryDir dir;
        QFile file(dir.filePath("water.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QCOMPARE(WatermarkFiles::pngSize(file.fileName()), size);
        QCOMPARE(WatermarkFiles::pngSize(dir.filePath("missing.png")), QSize());
    }

    void text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("fittedSize");
        QTest::addColumn<QStringList>("drawn");
        // A 1280 x 720 frame leaves 1152 x 648; 97 % of that is measured against.
        const QSize hd(1280, 720);
        QTest::newRow("fits as chosen") << "abc" << 36 << hd << 36 << QStringList{"abc"};
        QTest::newRow("frame not known") << QString("x").repeated(500) << 36 << QSize() << 36
                                         << QStringList{QString("x").repeated(500)};
        // 100 characters at 36: 1800 wide; 1117 wide room takes size 22.
        QTest::newRow("shrunk onto one line") << QString("x").repeated(100) << 36 << hd << 22
                                              << QStringList{QString("x").repeated(100)};
        // 500 characters would need size 4: broken into lines of 139 at 16.
        QTest::newRow("long text on lines")
            << QString("x").repeated(500) << 36 << hd << 16 << lines("x", {139, 139, 139, 83});
        QTest::newRow("words kept whole") << QString("word ").repeated(60).trimmed() << 36 << hd
                                          << 16 << lines("word ", {28, 28, 4});
        QTest::newRow("CJK without spaces") << QString::fromUtf8("水").repeated(100) << 36 << hd
                                            << 16 << lines(QString::fromUtf8("水"), {69, 31});
        QTest::newRow("a size chosen below sixteen is wrapped at that size")
            << QString("x").repeated(500) << 10 << hd << 10 << lines("x", {223, 223, 54});
        // A small frame (186 x 162 to measure against): at 16 the lines would
        // be too many for its height.
        QTest::newRow("too many lines for the height: smaller")
            << QString("x").repeated(500) << 36 << QSize(320, 240) << 9
            << lines("x", {41, 41, 41, 41, 41, 41, 41, 41, 41, 41, 41, 41, 8});
    }
    void text() {
        QFETCH(QString, text);
        QFETCH(int, size);
        QFETCH(QSize, frame);
        QFETCH(int, fittedSize);
        QFETCH(QStringList, drawn);
        const WatermarkTextFit::Fit fit =
            WatermarkTextFit::fit(text, size, frame, fixedWidth, fixedLine);
        QCOMPARE(fit.fontSize, fittedSize);
        QCOMPARE(fit.text.split('\n'), drawn);
        if (frame.isEmpty())
            return;
        // Whatever the rule chose stays in the frame.
        const QSize room = WatermarkFiles::room(frame);
        for (const QString &line : drawn)
            QVERIFY(fixedWidth(line, fit.fontSize) <= room.width());
        QVERIFY(drawn.size() * fixedLine(fit.fontSize) <= room.height());
    }

    // The widths the rule is given come from the font drawtext draws with.
    void fontWidths() {
        const FontFile font(kFont);
        if (!font.isValid())
            QSKIP("needs fonts-noto-cjk");
        QVERIFY(!FontFile(QStringLiteral("/nonexistent.otf")).isValid());
        const double abc20 = font.textWidth(QStringLiteral("abc"), 20);
        QVERIFY2(abc20 > 20 && abc20 < 45, qPrintable(QString::number(abc20)));
        QVERIFY(qAbs(font.textWidth(QStringLiteral("abc"), 40) - 2 * abc20) < 3);
        // A CJK character is one size wide.
        QCOMPARE(font.textWidth(QString::fromUtf8("水印"), 30), 60.0);
        QVERIFY(font.lineHeight(30) >= 30 && font.lineHeight(30) < 50);
    }
};

QTEST_GUILESS_MAIN(TestWatermarkFit)
#include "test_watermark_fit.moc"
