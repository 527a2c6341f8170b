// The recording-finished notice: what it shows, where it goes, and what its
// two buttons do. The desktop's file handler is replaced by a recorder of
// the URLs it is handed.

#include "TestSupport.h"
#include "dialogs/VideoMessage.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

// Records each URL it is handed instead of opening it; QDesktopServices reaches it through the
// slot name "open", so that name and its const QUrl & parameter must stay as they are.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Kept in the order the URLs arrive, so a count tells how many opens happened; init() empties
    // it before each test.
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

class TestVideoMessage : public QObject {
    Q_OBJECT

    UrlCatcher catcher;

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop (tests/env/testenv.sh)");
        // Registered only once the skip check has passed; from here on, every file URL opened
        // through QDesktopServices in this process lands in catcher.opened.
        QDesktopServices::setUrlHandler("file", &catcher, "open");
    }
    // Drops the registration made in initTestCase, so nothing keeps pointing at the catcher member
    // afterwards.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }
    // Each test then counts only the opens it caused itself.
    void init() { catcher.opened.clear(); }

    // Each row pairs a full path with the text the name label must show; a bare name with no
    // folder is shown unchanged.
    void showsOnlyTheFileName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "/home/u/Videos/Wenlo录屏2024-01-02-03.mp4"
                               << "Wenlo录屏2024-01-02-03.mp4";
        QTest::newRow("spaces and Chinese folders") << "/tmp/我的 视频/a b.flv"
                                                    << "a b.flv";
        QTest::newRow("no folder") << "clip.mp4"
                                   << "clip.mp4";
    }
    void showsOnlyTheFileName() {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        VideoMessage notice(path);
        // No show() is called here, so the notice must show itself as it is built.
        QVERIFY(notice.isVisible());
        QCOMPARE(notice.findChild<QLabel *>("text_filename")->text(), shown);
        QCOMPARE(notice.findChild<QLabel *>("label")->text(), QString("已保存"));
        // The size is fixed and does not depend on how long the name is.
        QCOMPARE(notice.size(), QSize(367, 36));
    }

    // Part of the recording is lost: the strip says so, and a recording's
    // usual name still shows whole beside it.
    void partLostStillShowsTheName() {
        VideoMessage notice("/home/u/Videos/Wenlo录屏 2026-12-14 10-09-55.mp4");
        // Called after construction, yet the label must still change; waiting for exposure gives
        // the labels their laid-out widths.
        notice.markPartLost();
        QVERIFY(QTest::qWaitForWindowExposed(&notice));
        const auto *name = notice.findChild<QLabel *>("text_filename");
        QCOMPARE(notice.findChild<QLabel *>("label")->text(), QString("已保存（部分录像丢失）"));
        QCOMPARE(name->text(), QString("Wenlo录屏 2026-12-14 10-09-55.mp4"));
        // The name label must be at least as wide as it asks to be, so the longer status text does
        // not squeeze it; on failure both widths are printed.
        QVERIFY2(name->width() >= name->sizeHint().width(),
                 qPrintable(QString("%1 < %2").arg(name->width()).arg(name->sizeHint().width())));
        TestSupport::saveScreenshot(notice, "videomessage_part_lost.png");
    }

    void openButtonOpensTheFullPathEachTime() {
        // The space, Chinese folder and '#' check that the whole path, '#' included, comes back
        // from the URL unchanged.
        const QString path = "/tmp/我的 视频/Wenlo录屏 #1.mp4";
        VideoMessage notice(path);
        QPushButton *open = notice.findChild<QPushButton *>("btn_open");
        QTest::mouseClick(open, Qt::LeftButton);
        QTest::mouseClick(open, Qt::LeftButton);
        // Two clicks give two opens: the button stays usable after the first.
        QCOMPARE(catcher.opened.size(), 2);
        for (const QUrl &url : catcher.opened) {
            QVERIFY(url.isLocalFile());
            QCOMPARE(url.toLocalFile(), path);
        }
        QVERIFY(notice.isVisible());
    }

    void closeButtonOnlyAsks() {
        VideoMessage notice("/tmp/x.mp4");
        QSignalSpy closeAsked(&notice, &VideoMessage::sig_closeVMsg);
        QTest::mouseClick(notice.findChild<QPushButton *>("btn_close"), Qt::LeftButton);
        QCOMPARE(closeAsked.count(), 1);
        QVERIFY(catcher.opened.isEmpty());
        // The owner deletes it; the strip does not close itself.
        QVERIFY(notice.isVisible());
    }

    void movesJustBelowTheGivenEdge() {
        VideoMessage notice("/tmp/x.mp4");
        QVERIFY(QTest::qWaitForWindowExposed(&notice));
        // Main window at (100, 200), 315 high: its lower edge is at 515.
        notice.moveBelow(100, 200 + 315);
        // QTRY_COMPARE retries because the window system may apply the move later; the notice
        // lands 3 px below the given edge, so 515 gives 518 and 0 gives 3.
        QTRY_COMPARE(notice.pos(), QPoint(100, 518));
        QTRY_COMPARE(notice.geometry().topLeft(), QPoint(100, 518)); // no frame added
        notice.moveBelow(0, 0);
        QTRY_COMPARE(notice.pos(), QPoint(0, 3));
    }
};

QTEST_MAIN(TestVideoMessage)
#include "test_videomessage.moc"
