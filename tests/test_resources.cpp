// The compiled-in pictures and style sheets: every picture at its size with
// its states at their rows, every slice a style rule asks for landing on
// exactly one state, and the states really showing on hover and press.

#include "TestSupport.h"
#include "look/LookHelpers.h"
#include "widgets/StyleSheet.h"

#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QtTest>
#include <algorithm>

using LookHelpers::rows;

namespace {

// Describes one strip picture whose states are stacked vertically, each stateHeight rows tall and
// starting at tops[s]. For btn_hide (79 rows, tops 0, 30, 60, height 19), the states cover rows
// 0-18, 30-48 and 60-78, so rows 19-29 and 49-59 are gaps. When alphas is not empty, it is indexed
// by state just like tops.
struct PictureLayout {
    QString name;
    QSize size;
    QVector<int> tops; // top row of each state
    int stateHeight;
    QVector<int> alphas; // ground alpha per state; empty: not fixed
};

// The function-local static table is built once and returned by reference, so the pointers that
// layoutFor hands out stay valid for the whole run.
const QVector<PictureLayout> &pictureLayouts() {
    static const QVector<PictureLayout> layouts{
        {"label_logo.png", {22, 22}, {0}, 22, {}},
        {"btn_hide.png", {19, 79}, {0, 30, 60}, 19, {}},
        {"btn_close.png", {19, 79}, {0, 30, 60}, 19, {}},
        {"btn_start.png", {245, 238}, {0, 84, 168}, 70, {204, 153, 153}},
        {"btn_openDir.png", {60, 238}, {0, 83, 168}, 70, {204, 153, 168}},
        {"btn_openUrl.png", {60, 238}, {0, 84, 168}, 70, {204, 153, 168}},
        {"comboBox_arrow.png", {16, 33}, {0, 17}, 16, {}},
        {"floating_text_time.png", {120, 48}, {0}, 48, {}},
        {"floating_btn_start.png", {48, 162}, {0, 57, 114}, 48, {}},
        {"floating_btn_stop.png", {48, 162}, {0, 57, 114}, 48, {}},
        {"floating_btn_pause.png", {48, 162}, {0, 57, 114}, 48, {}},
        {"floating_btn_continue.png", {48, 162}, {0, 57, 114}, 48, {}},
        {"floating_btn_close.png", {48, 162}, {0, 57, 114}, 48, {}},
        {"main_top_close_.png", {18, 58}, {0, 20, 40}, 18, {}},
        {"videomsg_open.png", {20, 50}, {0, 30}, 20, {}},
        {"videomsg_close.png", {20, 50}, {0, 30}, 20, {}},
        {"warning.png", {108, 108}, {0}, 108, {}},
    };
    return layouts;
}

// The path must equal ":/images/" plus the name exactly, so a url spelled any other way gets
// nullptr, which the slice test reports as an unknown picture.
const PictureLayout *layoutFor(const QString &resource) {
    for (const PictureLayout &s : pictureLayouts())
        if (resource == ":/images/" + s.name)
            return &s;
    return nullptr;
}

// Any alpha above zero counts. This is used both to show that a state is not blank and that a gap
// row is fully transparent.
bool hasVisiblePixel(const QImage &img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0)
                return true;
    return false;
}

// Largest channel difference between two images of one size (premultiplied
// colours, so what a transparent pixel would have shown does not count).
int difference(const QImage &a, const QImage &b) {
    const QImage pa = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage pb = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // 255 is the largest possible channel difference, so a size mismatch fails the "> 20" check
    // and the "< 12" check alike.
    if (pa.size() != pb.size())
        return 255;
    int worst = 0;
    for (int y = 0; y < pa.height(); ++y)
        for (int x = 0; x < pa.width(); ++x) {
            const QRgb p = pa.pixel(x, y), q = pb.pixel(x, y);
            // Takes the maximum over all four channels of every pixel, so a single badly differing
            // pixel decides the result.
            worst = std::max({worst, qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)),
                              qAbs(qBlue(p) - qBlue(q)), qAbs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

// Every style sheet the program carries: the three resources and the
// sheets inside the forms.
QMap<QString, QString> allSheets() {
    // Keys are resource paths for the three sheets and file paths for the forms; values are the
    // raw text.
    QMap<QString, QString> sheets;
    for (const char *name : {"mainwindow.css", "ScreenFloating.css", "Watermark.css"}) {
        const QString res = QStringLiteral(":/Resources/") + name;
        sheets.insert(res, StyleSheet::read(res));
    }
    // Forms are read from the source tree, not from resources, and each .ui file is searched
    // whole, including its non-style XML.
    QDirIterator forms(TestSupport::sourceDir() + "/forms", {"*.ui"});
    while (forms.hasNext()) {
        QFile f(forms.next());
        // A form that cannot be opened is skipped without failing.
        if (f.open(QIODevice::ReadOnly))
            sheets.insert(f.fileName(), QString::fromUtf8(f.readAll()));
    }
    return sheets;
}

} // namespace

class TestResources : public QObject {
    Q_OBJECT

    QWidget *host = nullptr;

private slots:
    // allSheets reads forms from sourceDir, so an empty sourceDir would leave them out silently.
    void initTestCase() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop (tests/env/testenv.sh)");
        QVERIFY(!TestSupport::sourceDir().isEmpty());
    }
    // Each test gets a fresh host with the main window sheet applied, so children pick up their
    // rules by object name.
    void init() {
        host = new QWidget;
        StyleSheet::apply(host, ":/Resources/mainwindow.css");
        host->setGeometry(300, 300, 300, 120);
    }
    // Deleting the host also deletes the buttons and combo boxes that tests create as its
    // children.
    void cleanup() {
        delete host;
        host = nullptr;
    }

    void picturesHaveTheirSizeAndStates_data() {
        // There is one row per table entry, named after the file; the index selects the layout.
        QTest::addColumn<int>("index");
        for (int i = 0; i < pictureLayouts().size(); ++i)
            QTest::newRow(qPrintable(pictureLayouts()[i].name)) << i;
    }
    void picturesHaveTheirSizeAndStates() {
        QFETCH(int, index);
        const PictureLayout &layout = pictureLayouts()[index];
        QImage img(":/images/" + layout.name);
        QVERIFY2(!img.isNull(), "not compiled in");
        // Converting to ARGB32 makes pixel() report real alpha whatever format the file was stored
        // in.
        img = img.convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(img.size(), layout.size);

        // Marks the rows covered by some state; the rows left unmarked are the gaps checked at the
        // end.
        QVector<bool> inState(img.height(), false);
        QVector<QImage> states;
        for (int s = 0; s < layout.tops.size(); ++s) {
            const QImage state = rows(img, layout.tops[s], layout.stateHeight);
            // Each state must differ from every earlier one by more than 20 in some channel, so a
            // hover or pressed state cannot be a copy of normal.
            QVERIFY2(hasVisiblePixel(state), qPrintable(QString("state %1 is empty").arg(s)));
            for (const QImage &earlier : states)
                QVERIFY2(difference(earlier, state) > 20,
                         qPrintable(QString("state %1 repeats an earlier one").arg(s)));
            states << state;
            for (int y = layout.tops[s]; y < layout.tops[s] + layout.stateHeight; ++y)
                inState[y] = true;
            // Samples alpha at width-2, one row below the state's top: near the right edge, away
            // from the icon. For btn_start the three states must read 204, 153 and 153.
            if (!layout.alphas.isEmpty()) // the dark ground, away from the icon
                QCOMPARE(qAlpha(img.pixel(img.width() - 2, layout.tops[s] + 1)), layout.alphas[s]);
        }
        // Rows between states stay clear, so a slice never shows a neighbour.
        for (int y = 0; y < img.height(); ++y)
            if (!inState[y])
                QVERIFY2(!hasVisiblePixel(rows(img, y, 1)), qPrintable(QString("row %1").arg(y)));
    }

    void sheetsAreAsciiAndNameOnlyCompiledInPictures() {
        const QMap<QString, QString> sheets = allSheets();
        for (const char *name : {":/Resources/mainwindow.css", ":/Resources/ScreenFloating.css",
                                 ":/Resources/Watermark.css"}) {
            // value() gives an empty string for a missing key, so the size check below also
            // catches a sheet that failed to load.
            const QString sheet = sheets.value(name);
            QVERIFY2(sheet.size() > 100, name);
            // Read as Latin-1: anything beyond ASCII would turn into mojibake.
            for (QChar c : sheet)
                QVERIFY2(c.unicode() < 128, name);
        }
        // Captures everything between "url(" and the first ")".
        QRegularExpression url(R"(url\(([^)]*)\))");
        int seen = 0;
        for (auto it = sheets.begin(); it != sheets.end(); ++it) {
            auto m = url.globalMatch(it.value());
            while (m.hasNext()) {
                const QString target = m.next().captured(1).trimmed();
                // A ":/" target is looked up in the compiled-in resources; any other path would be
                // checked on disk relative to the working directory.
                QVERIFY2(QFile::exists(target), qPrintable(it.key() + ": " + target));
                ++seen;
            }
        }
        // Requiring at least 40 references keeps a regex that silently matches nothing from
        // passing.
        QVERIFY(seen >= 40);
    }

    // "t r b l" on a picture shows rows t .. height-b-1: each rule must cover
    // exactly one state, all of its rows and nothing else.
    void everySliceShowsExactlyOneState() {
        const QMap<QString, QString> sheets = allSheets();
        // The four numbers are optional; with none, the rule shows the whole picture.
        QRegularExpression rule(
            R"(border-image:\s*url\(([^)]*)\)\s*(\d+)?\s*(\d+)?\s*(\d+)?\s*(\d+)?\s*;)");
        QMap<QString, QSet<int>> used; // picture -> states some rule shows
        for (auto it = sheets.begin(); it != sheets.end(); ++it) {
            auto m = rule.globalMatch(it.value());
            while (m.hasNext()) {
                const auto hit = m.next();
                const QString res = hit.captured(1).trimmed();
                const PictureLayout *layout = layoutFor(res);
                QVERIFY2(layout, qPrintable("unknown picture " + res));
                const QString where = it.key() + ": " + hit.captured(0);
                // A rule without slice numbers shows every state at once, which is allowed only
                // for a single-state picture.
                if (hit.captured(2).isEmpty()) {
                    QVERIFY2(layout->tops.size() == 1, qPrintable(where + " shows all states"));
                    used[res] << 0;
                    continue;
                }
                const int t = hit.captured(2).toInt(), r = hit.captured(3).toInt(),
                          b = hit.captured(4).toInt(), l = hit.captured(5).toInt();
                // Left and right insets must be zero so the full width of the strip is shown.
                QVERIFY2(r == 0 && l == 0, qPrintable(where));
                const int state = layout->tops.indexOf(t);
                QVERIFY2(state >= 0, qPrintable(where + " starts between states"));
                // Example: btn_hide with t=30 needs b=79-30-19=30, so 79-30 equals 30+19 and rows
                // 30..48 are shown, exactly the hover state.
                QVERIFY2(layout->size.height() - b == t + layout->stateHeight,
                         qPrintable(where + " does not end with its state"));
                used[res] << state;
            }
        }
        // Every state of every multi-state picture is reachable by some rule.
        for (const PictureLayout &layout : pictureLayouts()) {
            const QString res = ":/images/" + layout.name;
            // The set holds only valid state indices, so equal sizes mean every state was used. A
            // picture that no rule names has size 0, so single-state pictures must be referenced
            // too.
            QCOMPARE(used.value(res).size(), layout.tops.size());
        }
    }

    void buttonShowsHoverAndPressedSlices_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("minimise") << "btn_hide";
        QTest::newRow("close") << "btn_close";
    }
    void buttonShowsHoverAndPressedSlices() {
        QFETCH(QString, name);
        // The object name selects the button's rule in the host's sheet, and 19x19 matches one
        // state of the strip.
        QPushButton *button = new QPushButton(host);
        button->setObjectName(name);
        button->setGeometry(20, 20, 19, 19);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        const QImage picture = QImage(":/images/" + name + ".png");
        // Tops 0, 30 and 60 are the normal, hover and pressed states of both strips.
        auto slice = [&](int top) { return rows(picture, top, 19); };

        QVERIFY(LookHelpers::pointAt(button, QPoint(200, 200))); // pointer elsewhere
        // QTRY retries because repainting after the pointer moves is asynchronous; the tolerance
        // of 12 absorbs small rendering differences.
        QTRY_VERIFY(difference(LookHelpers::grabbed(button), slice(0)) < 12);
        QVERIFY(LookHelpers::pointAt(button, QPoint(9, 9)));
        QTRY_VERIFY(difference(LookHelpers::grabbed(button), slice(30)) < 12);
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(9, 9));
        QTRY_VERIFY(difference(LookHelpers::grabbed(button), slice(60)) < 12);

        // Dragging off while held and letting go outside: back to normal, no click.
        QSignalSpy clicked(button, &QPushButton::clicked);
        // The move is sent directly with the left button held, so the button sees a drag to 60,60,
        // outside its 19x19 area.
        QMouseEvent away(QEvent::MouseMove, QPoint(60, 60), button->mapToGlobal(QPoint(60, 60)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &away);
        // The real pointer is moved too, so hover styling ends as well.
        QVERIFY(LookHelpers::pointAt(button, QPoint(60, 60)));
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
        QTRY_VERIFY(difference(LookHelpers::grabbed(button), slice(0)) < 12);
        // Releasing outside the button must not emit clicked.
        QCOMPARE(clicked.count(), 0);
    }

    // The text watermark's font beside the program must draw Chinese.
    void shippedWatermarkFontHasChinese() {
        const QString font = qEnvironmentVariable("VRN_BUILD_DIR") + "/font.otf";
        QVERIFY2(QFile::exists(font), qPrintable(font));
        // A negative id means the file could not be loaded as a font.
        const int id = QFontDatabase::addApplicationFont(font);
        QVERIFY(id >= 0);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        QVERIFY(!families.isEmpty());
        // A QRawFont built from the file checks that file's own glyphs, with no fallback to other
        // installed fonts.
        QRawFont raw(font, 36);
        QVERIFY(raw.isValid());
        for (QChar c : QString("水印设置录屏软件Wenlo"))
            QVERIFY2(raw.supportsCharacter(c), qPrintable(QString(c)));
        // Removing the font keeps its family out of later tests.
        QFontDatabase::removeApplicationFont(id);
    }

    void comboArrowTurnsGreenWhileOpen() {
        QComboBox *combo = new QComboBox(host);
        combo->addItems({"mp4", "flv"});
        combo->setGeometry(10, 10, 222, 24);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        // The pointer is moved off the combo so hover styling does not add colour.
        QVERIFY(LookHelpers::pointAt(combo, QPoint(400, 400)));
        // Counts pixels in the rightmost strip, 30 to 2 columns from the right edge and 2 rows in
        // from top and bottom, where green exceeds red by more than 60 and blue by more than 20.
        auto greenPixels = [&] {
            const QImage img = LookHelpers::grabbed(combo);
            int n = 0;
            // inside the 1-pixel border, which turns green on its own
            for (int y = 2; y < img.height() - 2; ++y)
                for (int x = img.width() - 30; x < img.width() - 2; ++x) {
                    const QRgb p = img.pixel(x, y);
                    n += qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 20;
                }
            return n;
        };
        QCOMPARE(greenPixels(), 0);
        combo->showPopup();
        // Opening the popup restyles the arrow asynchronously, hence QTRY.
        QTRY_VERIFY(greenPixels() > 5);
        combo->hidePopup();
        QTRY_COMPARE(greenPixels(), 0);
    }
};

// QTEST_MAIN builds a full QApplication, which these widget and screen tests need.
QTEST_MAIN(TestResources)
#include "test_resources.moc"
