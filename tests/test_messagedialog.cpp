// The message dialog as callers use it: built, run with exec(), answered
// by a real click, then okChosen read.

#include "TestSupport.h"
#include "dialogs/CDlgMessage.h"
#include "look/LookHelpers.h"
#include "widgets/Centring.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

using LookHelpers::WhenShown;

class TestMessageDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop (tests/env/testenv.sh)");
    }

    void kindPicksTheButtons_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("cancelShown");
        // Kind 1 shows only OK; kind 2 adds Cancel, and so does any other value, as the row with 0
        // shows.
        QTest::newRow("notice") << 1 << false;
        QTest::newRow("question") << 2 << true;
        QTest::newRow("any other kind is a question") << 0 << true;
    }
    void kindPicksTheButtons() {
        QFETCH(int, kind);
        QFETCH(bool, cancelShown);
        // Constructing the dialog already shows it: isVisible() is checked without a call to
        // show().
        CDlgMessage m(nullptr, kind, "正在录像中，确认退出？");
        QVERIFY(m.isVisible());
        QVERIFY(m.findChild<QPushButton *>("btnOk")->isVisible());
        QCOMPARE(m.findChild<QPushButton *>("btnCancel")->isVisible(), cancelShown);
        QCOMPARE(m.findChild<QTextEdit *>("textEdit")->toPlainText(),
                 QString("正在录像中，确认退出？"));
        QVERIFY(m.findChild<QTextEdit *>("textEdit")->isReadOnly());
        // okChosen stays false until the OK button is clicked.
        QVERIFY(!m.okChosen);
    }

    void onlyOkSetsOkChosen_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << "btnOk" << true;
        QTest::newRow("cancel") << "btnCancel" << false;
        QTest::newRow("title close") << "btnTopClose" << false;
    }
    void onlyOkSetsOkChosen() {
        QFETCH(QString, button);
        QFETCH(bool, ok);
        QWidget parent;
        parent.show();
        CDlgMessage m(&parent, 2, "是否尝试修复？");
        // exec() runs its own event loop and returns only when the dialog closes, so the click has
        // to be arranged before exec() is called; the callback finds the button by the row's
        // object name.
        WhenShown<CDlgMessage> answer([&](CDlgMessage *shown) {
            QTest::mouseClick(shown->findChild<QPushButton *>(button), Qt::LeftButton);
        });
        m.exec(); // returns only once the click has closed it
        QVERIFY(answer.fired());
        // Only btnOk sets okChosen; Cancel and the title bar's close button both leave it false.
        QCOMPARE(m.okChosen, ok);
        QVERIFY(!m.isVisible());
    }

    void multiLineTextKeepsItsLines() {
        CDlgMessage m(nullptr, 1, "图片文件不存在！\n错误代码：80");
        QTextDocument *doc = m.findChild<QTextEdit *>("textEdit")->document();
        // The "\n" in the text splits it into two blocks of the read-only text edit, one per line.
        QCOMPARE(doc->blockCount(), 2);
        QCOMPARE(doc->findBlockByNumber(0).text(), QString("图片文件不存在！"));
        QCOMPARE(doc->findBlockByNumber(1).text(), QString("错误代码：80"));
    }

    void opensCentredOnTheDesktop() {
        const QSize desktop = QGuiApplication::primaryScreen()->virtualSize();
        CDlgMessage m(nullptr, 1, "x");
        // The size is fixed at 340x211. On a 1920x1080 desktop the position is ((1920-340)/2,
        // (1080-211)/2) = (790, 434.5), and the half pixel is dropped, giving (790, 434).
        QCOMPARE(m.size(), QSize(340, 211));
        QTRY_COMPARE(m.pos(), Centring::centredOn(desktop, m.size()));
        if (desktop == QSize(1920, 1080))
            QCOMPARE(m.pos(), QPoint(790, 434));
        // Odd remainders are cut toward zero.
        QCOMPARE(Centring::centredOn(QSize(1921, 1081), QSize(340, 211)), QPoint(790, 435));
        QCOMPARE(Centring::centredOn(QSize(1920, 1080), QSize(340, 211)), QPoint(790, 434));
    }

    void dragsFromItsSurface() {
        CDlgMessage m(nullptr, 1, "x");
        QVERIFY(QTest::qWaitForWindowExposed(&m));
        // Waits until the window has been placed away from the origin, so that start is the final
        // position and not a temporary one.
        QTRY_VERIFY(m.pos() != QPoint(0, 0));
        const QPoint start = m.pos();
        const QPoint grip(30, 100); // left strip of the body, no control there
        // Each event keeps the same local position and moves only the global one by delta, so any
        // movement of the dialog comes from the change in global position alone.
        auto send = [&](QEvent::Type type, Qt::MouseButtons held, QPoint delta) {
            QMouseEvent e(type, grip, m.mapToGlobal(grip) + delta, Qt::LeftButton, held,
                          Qt::NoModifier);
            QApplication::sendEvent(&m, &e);
        };
        send(QEvent::MouseButtonPress, Qt::LeftButton, QPoint());
        send(QEvent::MouseMove, Qt::LeftButton, QPoint(-25, 15));
        QCOMPARE(m.pos(), start + QPoint(-25, 15));
        send(QEvent::MouseButtonRelease, Qt::NoButton, QPoint());
        // After the release, a move with no button held must not drag the dialog any further.
        send(QEvent::MouseMove, Qt::NoButton, QPoint(50, 50));
        QCOMPARE(m.pos(), start + QPoint(-25, 15));
    }
};

QTEST_MAIN(TestMessageDialog)
#include "test_messagedialog.moc"
