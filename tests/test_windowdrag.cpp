// The window drag every frameless window installs: real widgets on the test
// desktop, pressed and moved with mouse events.
#include "TestSupport.h"
#include "widgets/WindowDrag.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// A frameless window with a label (leaves presses to the window) and a
// button (keeps them); its own handlers note whether a drag was on when they
// ran, which shows they run before the drag's part.
class Window : public QWidget {
public:
    Window() : QWidget(nullptr, Qt::FramelessWindowHint) {
        resize(240, 160);
        auto *layout = new QVBoxLayout(this);
        label = new QLabel(QStringLiteral("title"), this);
        button = new QPushButton(QStringLiteral("ok"), this);
        layout->addWidget(label);
        layout->addWidget(button);
        drag = WindowDrag::install(this);
    }
    QLabel *label;
    QPushButton *button;
    WindowDrag *drag;
    QList<bool> draggingAtPress, draggingAtRelease;

protected:
    void mousePressEvent(QMouseEvent *event) override {
        draggingAtPress << drag->isDragging();
        QWidget::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        draggingAtRelease << drag->isDragging();
        QWidget::mouseReleaseEvent(event);
    }
};

// A mouse event as the window system delivers it: to the widget under the
// pointer, then (when not taken) to its parents.
void send(QWidget *target, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button,
          Qt::MouseButtons held) {
    QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}
} // namespace

class TestWindowDrag : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop (tests/env/testenv.sh)");
    }

    // Pressed on a label (any button), moved, released: the window follows
    // the pointer with the press offset kept, and stops at the release.
    void dragsFromItsSurface_data() {
        QTest::addColumn<int>("button");
        QTest::newRow("left") << int(Qt::LeftButton);
        QTest::newRow("right") << int(Qt::RightButton);
    }
    void dragsFromItsSurface() {
        QFETCH(int, button);
        const auto b = Qt::MouseButton(button);
        Window w;
        w.move(200, 150);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(w.pos(), QPoint(200, 150));
        QSignalSpy moved(w.drag, &WindowDrag::moved);

        const QPoint grip(7, 5); // inside the label
        const QPoint pressedAt = w.label->mapToGlobal(grip);
        const QPoint offset = w.label->mapTo(&w, grip);
        send(w.label, QEvent::MouseButtonPress, grip, pressedAt, b, b);
        QVERIFY(w.drag->isDragging());
        QCOMPARE(w.drag->offset(), offset);

        send(w.label, QEvent::MouseMove, grip, pressedAt + QPoint(60, 40), Qt::NoButton, b);
        QCOMPARE(w.pos(), pressedAt + QPoint(60, 40) - offset);
        send(w.label, QEvent::MouseMove, grip, pressedAt + QPoint(-30, 90), Qt::NoButton, b);
        const QPoint dropped = pressedAt + QPoint(-30, 90) - offset;
        QCOMPARE(w.pos(), dropped);
        QCOMPARE(moved.count(), 2);
        QCOMPARE(moved.last().first().toPoint(), dropped);

        send(w.label, QEvent::MouseButtonRelease, grip, pressedAt + QPoint(-30, 90), b,
             Qt::NoButton);
        QVERIFY(!w.drag->isDragging());
        send(&w, QEvent::MouseMove, QPoint(20, 20), QPoint(700, 500), Qt::NoButton, Qt::NoButton);
        QCOMPARE(w.pos(), dropped);
        QTRY_COMPARE(w.pos(), dropped); // the window system agrees
        // The window's own handlers ran first: no drag yet at the press, still
        // one at the release.
        QCOMPARE(w.draggingAtPress, QList<bool>{false});
        QCOMPARE(w.draggingAtRelease, QList<bool>{true});
    }

    // A control that takes the press (a button) starts no drag.
    void aControlKeepsItsPresses() {
        Window w;
        w.move(200, 150);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(w.pos(), QPoint(200, 150));
        QTest::mousePress(w.button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QVERIFY(!w.drag->isDragging());
        const QPoint at = w.button->mapToGlobal(QPoint(5, 5));
        send(w.button, QEvent::MouseMove, QPoint(5, 5), at + QPoint(80, 80), Qt::NoButton,
             Qt::LeftButton);
        QTest::mouseRelease(w.button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QCOMPARE(w.pos(), QPoint(200, 150));
        QVERIFY(w.draggingAtPress.isEmpty());
    }

    // Real pointer input from another X client: press on the label, move,
    // release.
    void followsTheRealPointer() {
        Window w;
        w.move(200, 150);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(w.pos(), QPoint(200, 150));
        w.activateWindow();
        QTest::qWait(100);
        const QPoint grip = w.label->mapToGlobal(QPoint(5, 5));
        QCOMPARE(QApplication::widgetAt(grip), static_cast<QWidget *>(w.label));
        auto xdo = [](const QStringList &args) {
            QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), args), 0);
        };
        const auto at = [](QPoint p) {
            return QStringList{QStringLiteral("mousemove"), QString::number(p.x()),
                               QString::number(p.y())};
        };
        xdo(at(grip));
        xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
        xdo(at(grip + QPoint(50, 30)));
        QTest::qWait(100);
        xdo(at(grip + QPoint(90, 60)));
        xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTRY_COMPARE_WITH_TIMEOUT(w.pos(), QPoint(290, 210), 5000);
        QTRY_VERIFY(!w.drag->isDragging());
    }
};

QTEST_MAIN(TestWindowDrag)
#include "test_windowdrag.moc"
