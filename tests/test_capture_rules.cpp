// Placement and hit-test rules of the region selection, checked without windows.
#include "capture/SelectionGeometry.h"

#include <QtTest>

using G = SelectionGeometry;
// Registering the enum with the meta-type system lets the data tables below use G::Direction as a
// column type and lets QFETCH read it back.
Q_DECLARE_METATYPE(SelectionGeometry::Direction)

class TestCaptureRules : public QObject {
    Q_OBJECT
private slots:
    void hitZones_data();
    void hitZones();
    void drags_data();
    void drags();
    void spanLeftOrAboveOriginKeepsRect();
    void wholeScreenReachable_data();
    void wholeScreenReachable();
    void smallestRecordable_data();
    void smallestRecordable();
    void handlePoints();
    void labelPlacement_data();
    void labelPlacement();
    void barPlacement_data();
    void barPlacement();
    void amplifierPlacement_data();
    void amplifierPlacement();
    void scaleSizes_data();
    void scaleSizes();
    void labelFitsItsText_data();
    void labelFitsItsText();
    void frameLiesOutsideRegion();
};

// In each row, hitZone must return the zone and cursorFor must map that zone to the cursor. The
// border bands are seven pixels deep. The top-left corner covers 100..106 on both axes, so (107,
// 106) already falls on the top edge. On the far side, right 299 minus 6 puts the band start at
// 293. Points just outside the selection, such as x 99 or 300, still report Inside, so no separate
// outside zone is expected.
void TestCaptureRules::hitZones_data() {
    QTest::addColumn<QRect>("sel");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<G::Direction>("zone");
    QTest::addColumn<int>("cursor");
    // Selection spans x 100..299, y 100..199 (right and bottom inclusive).
    const QRect s(100, 100, 200, 100);
    QTest::newRow("top-left corner")
        << s << QPoint(100, 100) << G::LeftUpper << int(Qt::SizeFDiagCursor);
    QTest::newRow("top-left band end inclusive")
        << s << QPoint(106, 106) << G::LeftUpper << int(Qt::SizeFDiagCursor);
    QTest::newRow("one past corner in x is top edge")
        << s << QPoint(107, 106) << G::Upper << int(Qt::SizeVerCursor);
    QTest::newRow("one past corner in y is left edge")
        << s << QPoint(106, 107) << G::Left << int(Qt::SizeHorCursor);
    QTest::newRow("bottom-right corner")
        << s << QPoint(299, 199) << G::RightLower << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom-right band start inclusive")
        << s << QPoint(293, 193) << G::RightLower << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom-left corner")
        << s << QPoint(100, 199) << G::LeftLower << int(Qt::SizeBDiagCursor);
    QTest::newRow("top-right corner")
        << s << QPoint(299, 100) << G::RightUpper << int(Qt::SizeBDiagCursor);
    QTest::newRow("left edge") << s << QPoint(100, 150) << G::Left << int(Qt::SizeHorCursor);
    QTest::newRow("right edge") << s << QPoint(293, 150) << G::Right << int(Qt::SizeHorCursor);
    QTest::newRow("top edge") << s << QPoint(150, 100) << G::Upper << int(Qt::SizeVerCursor);
    QTest::newRow("bottom edge") << s << QPoint(150, 193) << G::Lower << int(Qt::SizeVerCursor);
    QTest::newRow("just inside bottom band")
        << s << QPoint(150, 192) << G::Inside << int(Qt::SizeAllCursor);
    QTest::newRow("middle") << s << QPoint(200, 150) << G::Inside << int(Qt::SizeAllCursor);
    QTest::newRow("left of the selection")
        << s << QPoint(99, 150) << G::Inside << int(Qt::SizeAllCursor);
    QTest::newRow("right of the selection")
        << s << QPoint(300, 150) << G::Inside << int(Qt::SizeAllCursor);
    // On a tiny selection the bands overlap: the earlier corner wins.
    const QRect tiny(100, 100, 10, 10);
    QTest::newRow("tiny: bottom-right beats bottom-left")
        << tiny << QPoint(105, 109) << G::RightLower << int(Qt::SizeFDiagCursor);
    QTest::newRow("tiny: top-left beats everything")
        << tiny << QPoint(105, 105) << G::LeftUpper << int(Qt::SizeFDiagCursor);
    QTest::newRow("tiny: top-right beats top edge")
        << tiny << QPoint(108, 101) << G::RightUpper << int(Qt::SizeBDiagCursor);
}

// This checks two mappings in one row: the point to a zone, then the zone to a cursor shape. The
// cursor is compared as an int because the table stores it as an int.
void TestCaptureRules::hitZones() {
    QFETCH(QRect, sel);
    QFETCH(QPoint, point);
    QFETCH(G::Direction, zone);
    QFETCH(int, cursor);
    QCOMPARE(G::hitZone(sel, point), zone);
    QCOMPARE(int(G::cursorFor(zone)), cursor);
}

// Each result is the inclusive rectangle between the fixed anchor and the dragged point. Take the
// top edge dragged to y 250. The old bottom, 199, stays put, so the rectangle spans y 199..250,
// with a height of 250 - 199 + 1 = 52. The x of 999 is ignored because an edge drag moves only one
// axis.
void TestCaptureRules::drags_data() {
    QTest::addColumn<G::Direction>("zone");
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QRect>("result");
    // Every drag starts from the selection (100, 100, 200, 100): x 100..299,
    // y 100..199. The pixel under the cursor is part of the selection.
    QTest::newRow("top edge up keeps left and width")
        << G::Upper << QPoint(999, 50) << QRect(100, 50, 200, 150);
    QTest::newRow("top edge below bottom turns over")
        << G::Upper << QPoint(999, 250) << QRect(100, 199, 200, 52);
    QTest::newRow("bottom edge down") << G::Lower << QPoint(5, 300) << QRect(100, 100, 200, 201);
    QTest::newRow("bottom edge above top turns over")
        << G::Lower << QPoint(5, 60) << QRect(100, 60, 200, 41);
    QTest::newRow("left edge out keeps top and height")
        << G::Left << QPoint(50, 999) << QRect(50, 100, 250, 100);
    QTest::newRow("left edge past right turns over")
        << G::Left << QPoint(350, 999) << QRect(299, 100, 52, 100);
    QTest::newRow("right edge past left turns over")
        << G::Right << QPoint(50, 999) << QRect(50, 100, 51, 100);
    QTest::newRow("right edge out") << G::Right << QPoint(400, 5) << QRect(100, 100, 301, 100);
    // The anchor is the opposite corner (299, 199). The cursor (400, 300) gives width 400 - 299 +
    // 1 = 102 and height 300 - 199 + 1 = 102.
    QTest::newRow("top-left corner past bottom-right")
        << G::LeftUpper << QPoint(400, 300) << QRect(299, 199, 102, 102);
    QTest::newRow("bottom-right corner")
        << G::RightLower << QPoint(350, 250) << QRect(100, 100, 251, 151);
    QTest::newRow("bottom-left corner past right")
        << G::LeftLower << QPoint(320, 150) << QRect(299, 100, 22, 51);
    QTest::newRow("top-right corner past bottom")
        << G::RightUpper << QPoint(150, 260) << QRect(100, 199, 51, 62);
    // Taking a zone by its border pixel and not moving changes nothing.
    const QRect same(100, 100, 200, 100);
    QTest::newRow("still: top edge") << G::Upper << QPoint(150, 100) << same;
    QTest::newRow("still: bottom edge") << G::Lower << QPoint(150, 199) << same;
    QTest::newRow("still: left edge") << G::Left << QPoint(100, 150) << same;
    QTest::newRow("still: right edge") << G::Right << QPoint(299, 150) << same;
    QTest::newRow("still: top-left") << G::LeftUpper << QPoint(100, 100) << same;
    QTest::newRow("still: bottom-left") << G::LeftLower << QPoint(100, 199) << same;
    QTest::newRow("still: top-right") << G::RightUpper << QPoint(299, 100) << same;
    QTest::newRow("still: bottom-right") << G::RightLower << QPoint(299, 199) << same;
}

// Only the selection (100, 100, 200, 100) is used as a start. anchorFor picks the side that stays
// fixed, and dragPoint turns the cursor into the moving point, keeping the anchor's coordinate on
// any axis the zone does not move.
void TestCaptureRules::drags() {
    QFETCH(G::Direction, zone);
    QFETCH(QPoint, cursor);
    QFETCH(QRect, result);
    const QRect sel(100, 100, 200, 100);
    const QPoint anchor = G::anchorFor(zone, sel);
    QCOMPARE(G::span(anchor, G::dragPoint(zone, sel, cursor)), result);
}

// A point with a negative coordinate must give a null rectangle. The origin itself is still valid:
// from (100, 100) to (0, 0), both end pixels are included, giving 101 x 101.
void TestCaptureRules::spanLeftOrAboveOriginKeepsRect() {
    QVERIFY(G::span(QPoint(100, 100), QPoint(-1, 50)).isNull());
    QVERIFY(G::span(QPoint(100, 100), QPoint(50, -1)).isNull());
    QCOMPARE(G::span(QPoint(100, 100), QPoint(0, 0)), QRect(0, 0, 101, 101));
}

void TestCaptureRules::wholeScreenReachable_data() {
    QTest::addColumn<QSize>("screen");
    QTest::newRow("1280 x 720") << QSize(1280, 720);
    QTest::newRow("1366 x 768") << QSize(1366, 768);
    QTest::newRow("1920 x 1080") << QSize(1920, 1080);
    QTest::newRow("3840 x 2160") << QSize(3840, 2160);
}

// bottomRight() of a QRect is the last pixel, inclusive. On a 1920 x 1080 screen that is (1919,
// 1079), and spanning from the origin to it must give exactly QRect(0, 0, 1920, 1080), in either
// order.
void TestCaptureRules::wholeScreenReachable() {
    // The cursor reaches the screen's last pixel, never one past it.
    QFETCH(QSize, screen);
    const QRect whole(QPoint(0, 0), screen);
    const QPoint last = whole.bottomRight();
    QCOMPARE(G::span(QPoint(0, 0), last), whole);
    QCOMPARE(G::span(last, QPoint(0, 0)), whole);
    // A selection grown by its corner, or its edges, to the far side.
    const QRect sel(10, 10, 100, 100);
    // Growing (10, 10, 100, 100) by its bottom-right corner to (1919, 1079) gives a width of 1919
    // - 10 + 1 = 1910, which is screen.width() - 10.
    QCOMPARE(G::span(G::anchorFor(G::RightLower, sel), G::dragPoint(G::RightLower, sel, last)),
             QRect(10, 10, screen.width() - 10, screen.height() - 10));
    QCOMPARE(G::span(G::anchorFor(G::Right, sel), G::dragPoint(G::Right, sel, last)).right(),
             last.x());
    QCOMPARE(G::span(G::anchorFor(G::Lower, sel), G::dragPoint(G::Lower, sel, last)).bottom(),
             last.y());
    // farSel ends on the screen's last pixel. Dragging its top-left corner to the origin must
    // therefore cover the whole screen.
    const QRect farSel(screen.width() - 100, screen.height() - 100, 100, 100);
    QCOMPARE(G::span(G::anchorFor(G::LeftUpper, farSel),
                     G::dragPoint(G::LeftUpper, farSel, QPoint(0, 0))),
             whole);
}

// Per these rows, a size is recordable only when both its width and its height are at least 2, so
// a single-pixel line in either direction is rejected.
void TestCaptureRules::smallestRecordable_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("recordable");
    QTest::newRow("1 x 1") << QSize(1, 1) << false;
    QTest::newRow("1 x 300") << QSize(1, 300) << false;
    QTest::newRow("300 x 1") << QSize(300, 1) << false;
    QTest::newRow("2 x 2") << QSize(2, 2) << true;
    QTest::newRow("3 x 2") << QSize(3, 2) << true;
    QTest::newRow("whole screen") << QSize(1920, 1080) << true;
}

void TestCaptureRules::smallestRecordable() {
    QFETCH(QSize, size);
    QFETCH(bool, recordable);
    QCOMPARE(G::recordable(size), recordable);
}

// The points come back in a fixed order: the four corners, then the top and bottom midpoints, then
// the left and right midpoints. Midpoints use integer division: 101 / 2 = 50 and 51 / 2 = 25.
void TestCaptureRules::handlePoints() {
    const QPolygon p = G::handlePoints(101, 51);
    QCOMPARE(p, QPolygon({QPoint(0, 0), QPoint(101, 0), QPoint(0, 51), QPoint(101, 51),
                          QPoint(50, 0), QPoint(50, 51), QPoint(0, 25), QPoint(101, 25)}));
}

// The label normally sits above the selection with a 1-pixel gap, so it needs 24 + 1 = 25 pixels
// of room. With less room it moves to the selection's top-left corner, inside the selection,
// clamped to 0 on each axis.
void TestCaptureRules::labelPlacement_data() {
    QTest::addColumn<QPoint>("selTopLeft");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<bool>("inside");
    // Label 200 x 24: it needs 25 pixels above the selection.
    QTest::newRow("room above") << QPoint(50, 100) << QPoint(50, 75) << false;
    QTest::newRow("exactly enough room") << QPoint(50, 25) << QPoint(50, 0) << false;
    QTest::newRow("one pixel short goes inside") << QPoint(50, 24) << QPoint(50, 24) << true;
    QTest::newRow("at the top") << QPoint(300, 0) << QPoint(300, 0) << true;
    QTest::newRow("pushed off top-left is clamped") << QPoint(-40, -10) << QPoint(0, 0) << true;
}

void TestCaptureRules::labelPlacement() {
    QFETCH(QPoint, selTopLeft);
    QFETCH(QPoint, pos);
    QFETCH(bool, inside);
    // The flag starts as the opposite of the expected value, so the check fails if labelPos never
    // writes it.
    bool gotInside = !inside;
    QCOMPARE(G::labelPos(selTopLeft, QSize(200, 24), &gotInside), pos);
    QCOMPARE(gotInside, inside);
}

// The bar's x is the selection's right + 1 - 150. For (100, 100, 640, 480), that is 740 - 150 =
// 590. Its y is the selection's bottom + 1, here 580, as long as the bar still ends inside 1080.
// With bottom 1044 it would reach 1081, so the bar moves inside to 1044 + 1 - 36 = 1009.
void TestCaptureRules::barPlacement_data() {
    QTest::addColumn<QRect>("sel");
    QTest::addColumn<QPoint>("pos");
    // Bar 150 x 36 on a 1920 x 1080 desktop; right edges line up.
    QTest::newRow("below the selection") << QRect(100, 100, 640, 480) << QPoint(590, 580);
    QTest::newRow("just room below (bottom 1043)")
        << QRect(100, 564, 640, 480) << QPoint(590, 1044);
    QTest::newRow("no room below (bottom 1044) goes inside")
        << QRect(100, 565, 640, 480) << QPoint(590, 1009);
    // A full-screen selection has no room below, so the bar sits inside at (1920 - 150, 1080 -
    // 36).
    QTest::newRow("selection to the bottom edge") << QRect(0, 0, 1920, 1080) << QPoint(1770, 1044);
}

void TestCaptureRules::barPlacement() {
    QFETCH(QRect, sel);
    QFETCH(QPoint, pos);
    QCOMPARE(G::barPos(sel, QSize(150, 36), QRect(0, 0, 1920, 1080)), pos);
}

// The square sits 4 pixels right of and 26 pixels below the cursor. At x 1795, 1799 + 122 = 1921
// passes 1920, so the square flips to 1795 - 4 - 122 = 1669. At y 933 it flips above, to 933 - 26
// - 122 = 785.
void TestCaptureRules::amplifierPlacement_data() {
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QPoint>("pos");
    // 122-pixel square on a 1920 x 1080 overlay.
    QTest::newRow("beside and below") << QPoint(100, 100) << QPoint(104, 126);
    QTest::newRow("right edge just fits") << QPoint(1794, 100) << QPoint(1798, 126);
    QTest::newRow("right edge jumps left") << QPoint(1795, 100) << QPoint(1669, 126);
    QTest::newRow("bottom just fits") << QPoint(100, 932) << QPoint(104, 958);
    QTest::newRow("bottom jumps above") << QPoint(100, 933) << QPoint(104, 785);
    QTest::newRow("bottom-right corner jumps both") << QPoint(1900, 1070) << QPoint(1774, 922);
}

void TestCaptureRules::amplifierPlacement() {
    QFETCH(QPoint, cursor);
    QFETCH(QPoint, pos);
    QCOMPARE(G::amplifierPos(cursor, QSize(122, 122), QSize(1920, 1080)), pos);
}

// The expected values match scaling by desktop height / 1080. For 768 the factor is about 0.711,
// and 122 * 0.711 = 86.76, which is expected as 86.
void TestCaptureRules::scaleSizes_data() {
    QTest::addColumn<QSize>("desktop");
    QTest::addColumn<QSize>("label");
    QTest::addColumn<int>("amplifier");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(200, 24) << 122;
    QTest::newRow("3840x2160") << QSize(3840, 2160) << QSize(400, 48) << 244;
    // Sizes are truncated, not rounded.
    QTest::newRow("1366x768") << QSize(1366, 768) << QSize(142, 17) << 86;
}

void TestCaptureRules::scaleSizes() {
    QFETCH(QSize, desktop);
    QFETCH(QSize, label);
    QFETCH(int, amplifier);
    const float scale = G::heightScaleFor(desktop);
    QCOMPARE(QSize(G::scaled(200, scale), G::scaled(24, scale)), label);
    QCOMPARE(G::scaled(122, scale), amplifier);
}

// These rows match taking, for each axis, the larger of the designed size and the text size plus
// padding (8 in width, 2 in height). For example, text 151 x 17 becomes 159 x 19, which beats a
// designed 88 x 10.
void TestCaptureRules::labelFitsItsText_data() {
    QTest::addColumn<QSize>("designed");
    QTest::addColumn<QSize>("text");
    QTest::addColumn<QSize>("label");
    QTest::newRow("full HD: as designed") << QSize(200, 24) << QSize(151, 17) << QSize(200, 24);
    QTest::newRow("640x480: grows to the text")
        << QSize(88, 10) << QSize(151, 17) << QSize(159, 19);
    QTest::newRow("wide but low") << QSize(200, 10) << QSize(151, 34) << QSize(200, 36);
    QTest::newRow("4K: as designed") << QSize(400, 48) << QSize(151, 30) << QSize(400, 48);
}

void TestCaptureRules::labelFitsItsText() {
    QFETCH(QSize, designed);
    QFETCH(QSize, text);
    QFETCH(QSize, label);
    QCOMPARE(G::labelSize(designed, text), label);
}

// The frame is a 3-pixel band drawn around the region, so it grows by 3 pixels on every side.
void TestCaptureRules::frameLiesOutsideRegion() {
    const QRect region(100, 200, 640, 480);
    const QRect frame = G::frameAround(region);
    QCOMPARE(frame, QRect(97, 197, 646, 486));
    // Every bar pixel is outside the region; the region is exactly the hole.
    QCOMPARE(frame.adjusted(3, 3, -3, -3), region);
}

// No QApplication object is created, since these checks only test geometry and mapping functions.
QTEST_APPLESS_MAIN(TestCaptureRules)
#include "test_capture_rules.moc"
