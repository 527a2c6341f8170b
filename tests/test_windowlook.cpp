// How the windows look on a real X display: the main window's form with its
// style sheet, the message dialog, the finished notice and the watermark
// dialog. Sizes, strip heights, colours and readable Chinese text.
//
// With VRN_SCREENSHOT_DIR set, every window (and the three-state buttons
// in their states) is also saved there as PNG, for people to look at;
// tests/screenshots/take-screenshots.sh does that.

#include "TestSupport.h"
#include "app/WebLinks.h"
#include "dialogs/CDlgMessage.h"
#include "dialogs/FontFallback.h"
#include "dialogs/VideoMessage.h"
#include "dialogs/Watermark.h"
#include "look/LookHelpers.h"
#include "ui_MainWindow.h"
#include "widgets/StyleSheet.h"

#include <QCursor>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QUrlQuery>
#include <QtTest>

namespace {

// The result is empty when the variable is unset, and then saveShot does nothing.
QString shotDir() {
    return qEnvironmentVariable("VRN_SCREENSHOT_DIR");
}

// The window as it sits on a light desktop: translucent parts show what lies behind.
QImage overDesktop(QWidget *w) {
    // ARGB32 keeps the grabbed pixels' alpha, so translucent parts blend over the checkerboard
    // painted first.
    QImage out(w->size(), QImage::Format_ARGB32);
    QPainter p(&out);
    const QColor a(236, 240, 244), b(210, 220, 232);
    // The 8-pixel squares alternate by the parity of (x + y) / 8: the square at (0, 0) gives 0,
    // even, and is drawn in b; the one at (8, 0) gives 1 and is drawn in a.
    for (int y = 0; y < out.height(); y += 8)
        for (int x = 0; x < out.width(); x += 8)
            p.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? a : b);
    // The grab is drawn source-over, so a pixel with alpha 204 lets 20 % of the square behind it
    // show through.
    p.drawImage(0, 0, LookHelpers::grabbed(w));
    return out;
}

// Without a shot directory nothing is written. The directory is created when needed, and a failed
// save marks the running test failed through QVERIFY.
void saveShot(QWidget *w, const QString &name) {
    if (shotDir().isEmpty())
        return;
    QDir().mkpath(shotDir());
    QVERIFY(overDesktop(w).save(shotDir() + "/" + name + ".png"));
}

// Each call grabs the widget afresh and reads one pixel in the widget's own coordinates.
QColor at(QWidget *w, QPoint p) {
    return QColor(LookHelpers::grabbed(w).pixel(p));
}

// Each channel is compared separately and alpha is ignored; for example, (240, 236, 238) is near
// 238, 238, 238 with the default tolerance of 6.
bool near(const QColor &c, int r, int g, int b, int tolerance = 6) {
    return qAbs(c.red() - r) <= tolerance && qAbs(c.green() - g) <= tolerance &&
           qAbs(c.blue() - b) <= tolerance;
}

} // namespace

// One main window is built in initTestCase and shared by every slot. Slots that hover therefore
// move the pointer off again before they end, and cleanupTestCase deletes the window.
class TestWindowLook : public QObject {
    Q_OBJECT

    QMainWindow *main = nullptr;
    // setupUi fills in this form's widget pointers, and the slots read them directly.
    Ui::MainWindowClass ui;

private slots:
    void initTestCase() {
        // Skipping in initTestCase skips every slot in the class.
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop (tests/env/testenv.sh)");
        // Installed before the form is built, so every widget is created after it.
        FontFallback::install();
        // Built the way the main window builds itself.
        main = new QMainWindow;
        ui.setupUi(main);
        // The translucent background is what lets the big buttons' partial alpha show through to
        // what lies behind the window.
        main->setAttribute(Qt::WA_TranslucentBackground);
        // Changing window flags hides a widget, so this comes before show.
        main->setWindowFlags(Qt::FramelessWindowHint);
        // The sizes, colours and font sizes checked below depend on this sheet being applied.
        QVERIFY(StyleSheet::apply(main, ":/Resources/mainwindow.css"));
        main->setWindowTitle("wlo录屏软件");
        ui.label_version->setText("wlo录屏软件 v3.2.7");
        ui.edit_start->setText("F6");
        ui.edit_stop->setText("F7");
        ui.edit_pause->setText("F8");
        ui.edit_outputDir->setText("/home/user/视频");
        ui.edit_watermark->setText("无水印");
        ui.cbox_audio->addItems({"仅录制系统声音", "仅录制麦克风声音", "同时录制系统声音和麦克风"});
        ui.cbox_audio->setCurrentIndex(1);
        ui.cbox_quality->addItems({"低质量", "推荐", "高质量"});
        ui.cbox_quality->setCurrentIndex(1);
        ui.cbox_format->addItems({"mp4", "flv"});
        // The other windows are placed relative to this fixed position.
        main->move(100, 200);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main));
    }
    void cleanupTestCase() { delete main; }

    void mainWindowIsFourStripsHigh() {
        QCOMPARE(main->objectName(), QString("MainWindowClass"));
        // The height is the four strip heights summed: 39 + 70 + 178 + 28 = 315.
        QCOMPARE(main->size(), QSize(367, 315));
        QCOMPARE(main->centralWidget()->objectName(), QString("centralWidget"));
        const struct {
            QWidget *strip;
            int top, height;
        } strips[] = {{ui.frame_title, 0, 39},
                      {ui.frame_button, 39, 70},
                      {ui.frame_body, 109, 178},
                      {ui.frame_wlo, 287, 28}};
        // The strips are stacked with no gaps: each top is the previous top plus its height, for
        // example 39 + 70 = 109.
        for (const auto &s : strips) {
            QCOMPARE(s.strip->geometry(), QRect(0, s.top, 367, s.height));
        }
        QCOMPARE(ui.btn_start->size(), QSize(245, 70));
        QCOMPARE(ui.btn_openDir->height(), 70);
        // Together the three buttons fill the full width: start takes 245, which leaves 122 for
        // the other two.
        QCOMPARE(ui.btn_start->width() + ui.btn_openDir->width() + ui.btn_openUrl->width(), 367);
        QCOMPARE(ui.btn_hide->size(), QSize(19, 19));
        QCOMPARE(ui.btn_close->size(), QSize(19, 19));
        QCOMPARE(ui.label_logo->size(), QSize(22, 22));
        // right() is x + width - 1, so the first 1 turns the width 367 into the last pixel index,
        // 366.
        QCOMPARE(ui.btn_close->geometry().right(), 367 - 1 - 1 - 7); // inside border 1 and margin 7
        QCOMPARE(ui.edit_outputDir->width(), 222);
        for (QWidget *box : {ui.frame_start, ui.frame_stop, ui.frame_pause})
            QCOMPARE(box->size(), QSize(93, 24));
        QCOMPARE(main->windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
    }

    void mainWindowTexts() {
        QCOMPARE(ui.btn_start->text(), QString("选取录制区域"));
        QCOMPARE(ui.btn_openDir->toolTip(), QString("输出文件夹"));
        QCOMPARE(ui.btn_openUrl->toolTip(), QString("Wenlo云课堂"));
        // Leading and trailing spaces line the captions up.
        QCOMPARE(ui.label_6->text(), QString("  声音"));
        QCOMPARE(ui.label_7->text(), QString("  画质"));
        QCOMPARE(ui.label->text(), QString("  水印"));
        QCOMPARE(ui.label_8->text(), QString("输出格式  "));
        QCOMPARE(ui.btn_wlo->text(), WebLinks::siteButtonText());
        QCOMPARE(ui.btn_qq->text(), WebLinks::groupButtonText());
        QVERIFY(ui.btn_wlo->text().startsWith("Wenlo官网："));
        // Only paths, a query key and the host suffix are checked, never full addresses; the loop
        // below requires every host to lie under the reserved example domain.
        QCOMPARE(QUrl(WebLinks::siteUrl()).path(), QString("/"));
        QCOMPARE(QUrl(WebLinks::courseUrl()).path(), QString("/yunketang.html"));
        const QUrl group(WebLinks::groupUrl());
        QCOMPARE(group.path(), QString("/wpa/qunwpa"));
        QVERIFY(QUrlQuery(group).hasQueryItem("idkey"));
        for (const QString &url :
             {WebLinks::siteUrl(), WebLinks::courseUrl(), WebLinks::groupUrl()})
            QVERIFY2(QUrl(url).host().endsWith(".example"), qPrintable(url));
    }

    void mainWindowColours() {
        // Sampling at y 0 against y 2, and at x 0 against x 5, tells the border apart from the
        // fill.
        QVERIFY(near(at(main, QPoint(180, 2)), 255, 255, 255));   // title strip
        QVERIFY(near(at(main, QPoint(180, 0)), 145, 145, 145));   // its border
        QVERIFY(near(at(main, QPoint(5, 120)), 238, 238, 238));   // body
        QVERIFY(near(at(main, QPoint(0, 200)), 145, 145, 145));   // body's side border
        QVERIFY(near(at(main, QPoint(180, 300)), 238, 238, 238)); // footer
        // The big buttons are 80 % black over whatever lies behind the window.
        const QImage img = LookHelpers::grabbed(main);
        // 204 is 80 % of 255. Row 45 lies in the button strip (39 to 108); x 240 falls on the
        // start button (0 to 244), and x 320 on one of the other two buttons.
        QCOMPARE(qAlpha(img.pixel(240, 45)), 204);
        QCOMPARE(qAlpha(img.pixel(320, 45)), 204);
        // These pixel sizes come from the style sheet.
        QCOMPARE(ui.label_version->fontInfo().pixelSize(), 14);
        QCOMPARE(ui.btn_start->fontInfo().pixelSize(), 16);
        QCOMPARE(ui.label_4->fontInfo().pixelSize(), 12);
        saveShot(main, "mainwindow");
    }

    void bigButtonSlicesFollowThePointer() {
        QPushButton *start = ui.btn_start;
        // The pointer first goes outside the button, so the baseline of 204 is read with nothing
        // hovered.
        QVERIFY(LookHelpers::pointAt(start, QPoint(-50, -50)));
        const QImage img = LookHelpers::grabbed(main);
        QCOMPARE(qAlpha(img.pixel(240, 45)), 204);
        QVERIFY(LookHelpers::pointAt(start, QPoint(120, 35)));
        // Hovering lowers the alpha to 153 (60 %), and QTRY waits for the repaint after the enter
        // event.
        QTRY_COMPARE(qAlpha(LookHelpers::grabbed(main).pixel(240, 45)), 153);
        saveShot(main, "mainwindow-start-hover");
        QVERIFY(LookHelpers::pointAt(ui.btn_openDir, QPoint(30, 35)));
        // Moving onto the next button returns the start button's slice to 204.
        QTRY_COMPARE(qAlpha(LookHelpers::grabbed(main).pixel(240, 45)), 204);
        QTest::mousePress(ui.btn_openDir, Qt::LeftButton);
        // Pressing gives 168; x + 3 lands just inside the pressed button's left edge.
        QTRY_COMPARE(qAlpha(LookHelpers::grabbed(main).pixel(ui.btn_openDir->x() + 3, 45)), 168);
        saveShot(main, "mainwindow-opendir-pressed");
        // The button is released at a point outside it, so Qt does not count the press as a click.
        QTest::mouseRelease(ui.btn_openDir, Qt::LeftButton, Qt::NoModifier, QPoint(-5, -5));
        QVERIFY(LookHelpers::pointAt(ui.btn_hide, QPoint(9, 9)));
        saveShot(main, "mainwindow-hide-hover");
        QTest::mousePress(ui.btn_close, Qt::LeftButton);
        saveShot(main, "mainwindow-close-pressed");
        // Released outside for the same reason: no click reaches the close button of the shared
        // window.
        QTest::mouseRelease(ui.btn_close, Qt::LeftButton, Qt::NoModifier, QPoint(-30, -30));
        ui.cbox_quality->showPopup();
        // The wait gives the popup time to paint before the shot is taken.
        QTest::qWait(100);
        saveShot(main, "mainwindow-combo-open");
        ui.cbox_quality->hidePopup();
        // The pointer is left off the window, so later slots start with nothing hovered.
        QVERIFY(LookHelpers::pointAt(main, QPoint(-50, -50)));
    }

    // Every Chinese text is drawn with a font that has its characters.
    void chineseTextHasGlyphs() {
        const bool haveYaHei = QFontDatabase().families().contains("Microsoft YaHei");
        // When the named family is missing, a fallback family must exist and the version label
        // must actually resolve to one of them.
        if (!haveYaHei) {
            QVERIFY2(!FontFallback::chineseSansFamilies().isEmpty(),
                     "no Chinese font installed (fonts-wqy-microhei)");
            QVERIFY(FontFallback::chineseSansFamilies().contains(
                QFontInfo(ui.label_version->font()).family()));
        }
        const QList<QWidget *> widgets = main->findChildren<QWidget *>();
        int checked = 0;
        for (QWidget *w : widgets) {
            QString text;
            if (auto *l = qobject_cast<QLabel *>(w))
                text = l->text();
            else if (auto *b = qobject_cast<QAbstractButton *>(w))
                text = b->text();
            const QFontMetrics fm(w->font());
            for (QChar c : text) {
                // Characters below U+2E80 are skipped, so only characters from the CJK ranges
                // onward are checked.
                if (c.unicode() < 0x2e80)
                    continue;
                QVERIFY2(fm.inFont(c), qPrintable(w->objectName() + ": " + QString(c)));
                ++checked;
            }
        }
        // Requiring more than 20 checked characters shows the loop really reached the Chinese
        // captions and did not pass on empty texts.
        QVERIFY(checked > 20);
    }

    // The kind goes to CDlgMessage as given; each row also picks its own text and screenshot name.
    void messageDialogLook_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("notice") << 1 << "message-notice";
        QTest::newRow("question") << 2 << "message-question";
    }
    void messageDialogLook() {
        QFETCH(int, kind);
        QFETCH(QString, name);
        CDlgMessage m(main, kind,
                      kind == 1 ? "图片文件不存在！\n错误代码：80" : "正在录像中，确认退出？");
        QVERIFY(QTest::qWaitForWindowExposed(&m));
        QCOMPARE(m.size(), QSize(340, 211));
        // The colours are sampled at the edges: x 0 for the frame, x 2 for the body just inside
        // it, and y 210, the last row of the 211-high dialog.
        QVERIFY(near(at(&m, QPoint(170, 5)), 58, 187, 138));  // green title strip
        QVERIFY(near(at(&m, QPoint(0, 100)), 200, 200, 200)); // thin grey frame
        QVERIFY(near(at(&m, QPoint(170, 210)), 200, 200, 200));
        QVERIFY(near(at(&m, QPoint(2, 100)), 255, 255, 255)); // white body
        QWidget *ok = m.findChild<QWidget *>("btnOk");
        // The OK button is sampled in its own coordinates, near its top.
        QVERIFY(near(at(ok, QPoint(40, 3)), 58, 187, 138));
        QCOMPARE(m.findChild<QWidget *>("label")->size(), QSize(54, 54));
        QCOMPARE(m.findChild<QWidget *>("btnTopClose")->size(), QSize(15, 15));
        saveShot(&m, name);
    }

    void noticeLook() {
        VideoMessage notice("/home/user/视频/Wenlo录屏2024-05-06-01.mp4");
        // The notice is given the main window's bottom-left corner, y 200 + 315 = 515.
        notice.moveBelow(main->x(), main->y() + main->height());
        QVERIFY(QTest::qWaitForWindowExposed(&notice));
        // It is as wide as the main window (367) and one 36-pixel strip high.
        QCOMPARE(notice.size(), QSize(367, 36));
        QVERIFY(near(at(&notice, QPoint(200, 2)), 58, 187, 138));
        QCOMPARE(notice.findChild<QLabel *>("text_filename")->fontInfo().pixelSize(), 12);
        saveShot(&notice, "notice");
        QPushButton *open = notice.findChild<QPushButton *>("btn_open");
        QVERIFY(LookHelpers::pointAt(open, QPoint(10, 10)));
        saveShot(&notice, "notice-open-hover");
        // Moving the pointer off the button leaves the notice unhovered before it is destroyed.
        QVERIFY(LookHelpers::pointAt(open, QPoint(-100, 10)));
    }

    void watermarkDialogLook() {
        WatermarkSettings s;
        // Mode 2 together with a text is the state this dialog is shown in for the screenshot.
        s.mode = 2;
        s.text = "版权所有 Wenlo";
        Watermark dialog(&s, main);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Placed explicitly: right after mapping, the window manager's
        // placement may not have reached Qt yet, and hovering needs the
        // true position.
        dialog.move(main->pos() + QPoint(0, -50));
        // QTRY waits until Qt reports the position set just above.
        QTRY_COMPARE(dialog.pos(), main->pos() + QPoint(0, -50));
        QCOMPARE(dialog.size(), QSize(367, 414));
        // The title's font and close picture come from the main window's sheet.
        QCOMPARE(dialog.findChild<QLabel *>("label_version")->fontInfo().pixelSize(), 14);
        QWidget *close = dialog.findChild<QWidget *>("btn_close");
        QCOMPARE(close->size(), QSize(19, 19));
        // The wide tolerance of 40 allows for antialiasing at the cross's centre pixel.
        QVERIFY(near(at(close, QPoint(9, 9)), 120, 120, 120, 40)); // the grey cross
        QVERIFY(near(at(&dialog, QPoint(180, 2)), 255, 255, 255));
        QVERIFY(near(at(&dialog, QPoint(180, 200)), 238, 238, 238));
        QVERIFY(near(at(&dialog, QPoint(0, 200)), 145, 145, 145));
        saveShot(&dialog, "watermark");
        QVERIFY(LookHelpers::pointAt(close, QPoint(9, 9)));
        // QTRY waits for the hover repaint, and the tolerance of 60 allows for antialiasing.
        QTRY_VERIFY(near(at(close, QPoint(9, 9)), 226, 60, 60, 60)); // red on hover
        saveShot(&dialog, "watermark-close-hover");
        QVERIFY(LookHelpers::pointAt(close, QPoint(-100, -100)));
    }
};

// QTEST_MAIN rather than the GUI-less variant, because these tests create widgets and need a
// QApplication.
QTEST_MAIN(TestWindowLook)
#include "test_windowlook.moc"
