// Draws every picture of the program into a folder (default: the images/
// folder beside this generator). The PNGs are committed, so a normal build
// never runs this; rerun it after changing the artwork:
//
//   cmake --build build --target vrn_drawimages && build/images/vrn_drawimages images
//
// Multi-state pictures stack their states vertically with fully transparent
// rows between them; the style sheets pick a state by slicing rows, so every
// state must sit exactly at its top row with its exact height.

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QTextStream>
#include <functional>

namespace {

// Only the hover state of the big start button's dot uses kLightGreen; every other green accent in
// the pictures uses kGreen.
const QColor kGreen(58, 187, 138);
const QColor kLightGreen(68, 197, 148);

using StatePainter = std::function<void(QPainter &, const QRectF &, int state)>;

// One picture: width, total height, top row and height of each state.
struct Picture {
    // File name the picture is saved under, inside the output folder.
    const char *name;
    int width;
    int height;
    // The number of entries is the number of states drawn, and each entry's position is the state
    // index passed to paint; e.g. {0, 30, 60} gives states 0, 1 and 2 starting at rows 0, 30 and
    // 60.
    QVector<int> tops;
    // Shared by every state, so height must be at least the last top plus this; for btn_hide that
    // is 60 + 19 = 79, leaving rows 19–29 and 49–59 empty.
    int stateHeight;
    StatePainter paint;
};

// Paints each state in turn into one image of the whole picture, using the state's own band of
// rows.
QImage drawPicture(const Picture &p) {
    QImage img(p.width, p.height, QImage::Format_ARGB32);
    // Rows that no state covers keep alpha 0, which the stacked-state layout depends on.
    img.fill(Qt::transparent);
    for (int i = 0; i < p.tops.size(); ++i) {
        // A new painter for each state starts with the default pen and brush and only that state's
        // clip. It is destroyed at the end of the iteration, so only one painter is active on the
        // image at a time.
        QPainter g(&img);
        g.setRenderHint(QPainter::Antialiasing);
        const QRectF r(0, p.tops[i], p.width, p.stateHeight);
        // Nothing may spill into the transparent gaps.
        g.setClipRect(r);
        // The band is passed in image coordinates, so every painter places its shapes relative to
        // r, not to the origin.
        p.paint(g, r, i);
    }
    return img;
}

// ---- main window title buttons -------------------------------------------

void titleGround(QPainter &g, const QRectF &r, int state) {
    // Indexed by state, so this and the other three-entry tables only work for states 0 to 2.
    static const QColor grounds[] = {QColor(255, 255, 255), QColor(232, 232, 232),
                                     QColor(214, 214, 214)};
    g.fillRect(r, grounds[state]);
}

void paintHide(QPainter &g, const QRectF &r, int state) {
    titleGround(g, r, state);
    static const QColor dash[] = {QColor(120, 120, 120), QColor(70, 70, 70), QColor(40, 40, 40)};
    // A bar 11 px wide and 2 px high, starting 4 px from the left and 9 px down; in a 19 px button
    // it spans columns 4 to 15.
    g.fillRect(QRectF(r.left() + 4, r.top() + 9, 11, 2), dash[state]);
}

void paintClose(QPainter &g, const QRectF &r, int state) {
    // Grey cross on white; red cross under the mouse, on a pale red ground when pressed.
    if (state == 2)
        g.fillRect(r, QColor(250, 222, 222));
    else
        g.fillRect(r, Qt::white);
    static const QColor cross[] = {QColor(120, 120, 120), QColor(226, 60, 60), QColor(196, 30, 30)};
    g.setPen(QPen(cross[state], 1.8, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = r.center();
    g.drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
    g.drawLine(c + QPointF(5, -5), c + QPointF(-5, 5));
}

// Has only one state, so the state argument is ignored; the ring's outer edge is 9 + 1.5 = 10.5 px
// from the centre, which fits inside the 22 px logo.
void paintLogo(QPainter &g, const QRectF &r, int) {
    const QPointF c = r.center();
    g.setPen(QPen(QColor(190, 232, 215), 3));
    g.setBrush(Qt::NoBrush);
    g.drawEllipse(c, 9, 9);
    g.setPen(Qt::NoPen);
    g.setBrush(kGreen);
    g.drawEllipse(c, 5.5, 5.5);
}

// ---- the three big buttons: black, partly transparent ----------------------

// alpha per state: normal, hover, pressed
void bigGround(QPainter &g, const QRectF &r, int alpha) {
    // The alpha is out of 255, so 204 leaves the black ground at 80 % opacity and 153 at 60 %.
    g.fillRect(r, QColor(0, 0, 0, alpha));
}

QColor iconColour(int state) {
    return state == 0 ? QColor(194, 194, 194) : QColor(255, 255, 255);
}

// Pressed states shift the icon like the text padding does (3 px right and down).
QPointF pressShift(int state) {
    return state == 2 ? QPointF(2, 2) : QPointF(0, 0);
}

void paintStart(QPainter &g, const QRectF &r, int state) {
    // The background alpha for each state: normal, hover, pressed.
    static const int alpha[] = {204, 153, 153};
    bigGround(g, r, alpha[state]);
    // Region icon: four corner brackets around a green dot, left of the text.
    const QRectF box = QRectF(r.left() + 42, r.top() + 17, 36, 36).translated(pressShift(state));
    g.setPen(QPen(iconColour(state), 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    g.setBrush(Qt::NoBrush);
    // Arm length of each corner bracket; in state 0 the top-left bracket runs (42, 27) → (42, 17)
    // → (52, 17).
    const qreal k = 10;
    const QPointF tl = box.topLeft(), tr = box.topRight(), bl = box.bottomLeft(),
                  br = box.bottomRight();
    // Each polyline draws one corner: a point k along one edge, the corner itself, then a point k
    // along the other edge.
    g.drawPolyline(QPolygonF({tl + QPointF(0, k), tl, tl + QPointF(k, 0)}));
    g.drawPolyline(QPolygonF({tr - QPointF(k, 0), tr, tr + QPointF(0, k)}));
    g.drawPolyline(QPolygonF({bl - QPointF(0, k), bl, bl + QPointF(k, 0)}));
    g.drawPolyline(QPolygonF({br - QPointF(k, 0), br, br - QPointF(0, k)}));
    g.setPen(Qt::NoPen);
    g.setBrush(state == 1 ? kLightGreen : kGreen);
    g.drawEllipse(box.center(), 7, 7);
}

void paintOpenDir(QPainter &g, const QRectF &r, int state) {
    static const int alpha[] = {204, 153, 168};
    bigGround(g, r, alpha[state]);
    // Top-left reference point of the folder outline, moved together with the pressed shift.
    const QPointF o = r.topLeft() + QPointF(16, 22) + pressShift(state);
    // Outline of a folder with a raised tab on its top-left, open at the top between x 10 and 13.
    QPainterPath folder;
    folder.moveTo(o + QPointF(0, 2));
    folder.lineTo(o + QPointF(0, 26));
    folder.lineTo(o + QPointF(28, 26));
    folder.lineTo(o + QPointF(28, 6));
    folder.lineTo(o + QPointF(13, 6));
    folder.lineTo(o + QPointF(10, 2));
    folder.closeSubpath();
    g.setPen(QPen(iconColour(state), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(Qt::NoBrush);
    g.drawPath(folder);
    // The flap line across the folder, 9 px below the tab's top.
    g.drawLine(o + QPointF(0, 11), o + QPointF(28, 11));
}

void paintOpenUrl(QPainter &g, const QRectF &r, int state) {
    static const int alpha[] = {204, 153, 168};
    bigGround(g, r, alpha[state]);
    // Centre of the arrow icon, near the left of the 60 px button.
    const QPointF c = r.topLeft() + QPointF(30, 33) + pressShift(state);
    g.setPen(QPen(iconColour(state), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(Qt::NoBrush);
    // Upward arrow standing on a bar.
    g.drawLine(c + QPointF(0, 8), c + QPointF(0, -13));
    g.drawPolyline(QPolygonF({c + QPointF(-8, -5), c + QPointF(0, -13), c + QPointF(8, -5)}));
    g.drawLine(c + QPointF(-13, 14), c + QPointF(13, 14));
}

void paintComboArrow(QPainter &g, const QRectF &r, int state) {
    const QPointF c = r.center();
    g.setPen(Qt::NoPen);
    // The combo arrow has two states: grey normally, green for its second state.
    g.setBrush(state == 0 ? QColor(150, 150, 150) : kGreen);
    g.drawPolygon(QPolygonF({c + QPointF(-4.5, -2.5), c + QPointF(4.5, -2.5), c + QPointF(0, 3)}));
}

// ---- floating bar ----------------------------------------------------------

void floatingTile(QPainter &g, const QRectF &r, int state) {
    // Per-state tile colours with a high alpha, so the floating bar shows slightly through.
    static const QColor tiles[] = {QColor(46, 46, 46, 235), QColor(72, 72, 72, 235),
                                   QColor(28, 28, 28, 245)};
    g.setPen(Qt::NoPen);
    g.setBrush(tiles[state]);
    // The tile is inset by 1 px on each side, so a 48 px state becomes a 46 px rounded square.
    g.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
}

QColor floatingIcon(int state) {
    return state == 0 ? QColor(200, 200, 200) : QColor(255, 255, 255);
}

// Pressed icons move 1 px right and down.
QPointF floatingCentre(const QRectF &r, int state) {
    return r.center() + (state == 2 ? QPointF(1, 1) : QPointF(0, 0));
}

// A single state drawn with the same tile colour as state 0 of the floating buttons, so the time
// field matches them.
void paintTextTime(QPainter &g, const QRectF &r, int) {
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(46, 46, 46, 235));
    g.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
}

void paintFloatingStart(QPainter &g, const QRectF &r, int state) {
    floatingTile(g, r, state);
    const QPointF c = floatingCentre(r, state);
    // A 24 px square around the centre; its corner brackets use a shorter arm (7) than the big
    // start button.
    const QRectF box(c - QPointF(12, 12), QSizeF(24, 24));
    g.setPen(QPen(floatingIcon(state), 2.4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    g.setBrush(Qt::NoBrush);
    const qreal k = 7;
    const QPointF tl = box.topLeft(), tr = box.topRight(), bl = box.bottomLeft(),
                  br = box.bottomRight();
    g.drawPolyline(QPolygonF({tl + QPointF(0, k), tl, tl + QPointF(k, 0)}));
    g.drawPolyline(QPolygonF({tr - QPointF(k, 0), tr, tr + QPointF(0, k)}));
    g.drawPolyline(QPolygonF({bl - QPointF(0, k), bl, bl + QPointF(k, 0)}));
    g.drawPolyline(QPolygonF({br - QPointF(k, 0), br, br - QPointF(0, k)}));
    g.setPen(Qt::NoPen);
    g.setBrush(kGreen);
    g.drawEllipse(c, 5, 5);
}

void paintFloatingStop(QPainter &g, const QRectF &r, int state) {
    floatingTile(g, r, state);
    static const QColor square[] = {QColor(170, 170, 170), QColor(215, 215, 215),
                                    QColor(235, 235, 235)};
    g.setPen(Qt::NoPen);
    g.setBrush(square[state]);
    // An 18 px stop square centred on the tile.
    g.drawRoundedRect(QRectF(floatingCentre(r, state) - QPointF(9, 9), QSizeF(18, 18)), 2, 2);
}

void paintFloatingPause(QPainter &g, const QRectF &r, int state) {
    floatingTile(g, r, state);
    const QPointF c = floatingCentre(r, state);
    g.setPen(Qt::NoPen);
    g.setBrush(floatingIcon(state));
    // Two 6 × 22 bars set 3 px either side of the centre, leaving a 6 px gap.
    g.drawRoundedRect(QRectF(c + QPointF(-9, -11), QSizeF(6, 22)), 1.5, 1.5);
    g.drawRoundedRect(QRectF(c + QPointF(3, -11), QSizeF(6, 22)), 1.5, 1.5);
}

void paintFloatingContinue(QPainter &g, const QRectF &r, int state) {
    floatingTile(g, r, state);
    const QPointF c = floatingCentre(r, state);
    g.setPen(Qt::NoPen);
    g.setBrush(state == 0 ? QColor(235, 235, 235) : QColor(255, 255, 255));
    g.drawPolygon(QPolygonF({c + QPointF(-7, -11), c + QPointF(11, 0), c + QPointF(-7, 11)}));
    // Small red dot: the recording resumes.
    g.setBrush(state == 1 ? QColor(255, 70, 70) : QColor(230, 40, 40));
    // With the tile centre at (24, 24) the dot sits around (36, 12), still inside the tile.
    g.drawEllipse(c + QPointF(12, -12), 4, 4);
}

void paintFloatingClose(QPainter &g, const QRectF &r, int state) {
    floatingTile(g, r, state);
    const QPointF c = floatingCentre(r, state);
    static const QColor cross[] = {QColor(170, 170, 170), QColor(225, 225, 225),
                                   QColor(245, 245, 245)};
    g.setPen(QPen(cross[state], 2.6, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(c + QPointF(-8, -8), c + QPointF(8, 8));
    g.drawLine(c + QPointF(8, -8), c + QPointF(-8, 8));
}

// ---- message dialog and notice --------------------------------------------

void paintTopClose(QPainter &g, const QRectF &r, int state) {
    // State 0 has no ground, so the button stays transparent and shows whatever lies behind it.
    if (state > 0) {
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(255, 255, 255, 90));
        g.drawRect(r);
    }
    const QColor cross = state == 2 ? QColor(150, 20, 20) : QColor(255, 255, 255);
    g.setPen(QPen(cross, 1.8, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = r.center();
    g.drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
    g.drawLine(c + QPointF(5, -5), c + QPointF(-5, 5));
}

QColor noticeWhite(int state) {
    // Semi-transparent white normally; solid white under the mouse or when pressed.
    return state == 0 ? QColor(255, 255, 255, 150) : Qt::white;
}

void paintVideoOpen(QPainter &g, const QRectF &r, int state) {
    const QPointF c = r.center();
    g.setPen(QPen(noticeWhite(state), 1.5));
    g.setBrush(Qt::NoBrush);
    g.drawEllipse(c, 8.5, 8.5);
    g.setPen(Qt::NoPen);
    g.setBrush(noticeWhite(state));
    g.drawPolygon(
        QPolygonF({c + QPointF(-2.5, -4.5), c + QPointF(4.5, 0), c + QPointF(-2.5, 4.5)}));
}

void paintVideoClose(QPainter &g, const QRectF &r, int state) {
    const QPointF c = r.center();
    g.setPen(QPen(noticeWhite(state), 1.5, Qt::SolidLine, Qt::RoundCap));
    g.setBrush(Qt::NoBrush);
    g.drawEllipse(c, 8.5, 8.5);
    g.drawLine(c + QPointF(-3.5, -3.5), c + QPointF(3.5, 3.5));
    g.drawLine(c + QPointF(3.5, -3.5), c + QPointF(-3.5, 3.5));
}

void paintWarning(QPainter &g, const QRectF &r, int) {
    const QPointF c = r.center();
    g.setPen(QPen(QColor(70, 70, 70), 3));
    g.setBrush(Qt::white);
    // Radius 50 plus half of the 3 px pen puts the edge 51.5 px from the centre, within the 54 px
    // half-width of the picture.
    g.drawEllipse(c, 50, 50);
    g.setPen(Qt::NoPen);
    g.setBrush(kGreen);
    g.drawRoundedRect(QRectF(c.x() - 6, c.y() - 34, 12, 46), 6, 6);
    g.drawEllipse(QPointF(c.x(), c.y() + 27), 7.5, 7.5);
}

QVector<Picture> pictures() {
    // The names, sizes, state tops and heights here must match the rows that the style sheets
    // slice.
    return {
        {"label_logo.png", 22, 22, {0}, 22, paintLogo},
        {"btn_hide.png", 19, 79, {0, 30, 60}, 19, paintHide},
        {"btn_close.png", 19, 79, {0, 30, 60}, 19, paintClose},
        {"btn_start.png", 245, 238, {0, 84, 168}, 70, paintStart},
        {"btn_openDir.png", 60, 238, {0, 83, 168}, 70, paintOpenDir},
        {"btn_openUrl.png", 60, 238, {0, 84, 168}, 70, paintOpenUrl},
        {"comboBox_arrow.png", 16, 33, {0, 17}, 16, paintComboArrow},
        {"floating_text_time.png", 120, 48, {0}, 48, paintTextTime},
        {"floating_btn_start.png", 48, 162, {0, 57, 114}, 48, paintFloatingStart},
        {"floating_btn_stop.png", 48, 162, {0, 57, 114}, 48, paintFloatingStop},
        {"floating_btn_pause.png", 48, 162, {0, 57, 114}, 48, paintFloatingPause},
        {"floating_btn_continue.png", 48, 162, {0, 57, 114}, 48, paintFloatingContinue},
        {"floating_btn_close.png", 48, 162, {0, 57, 114}, 48, paintFloatingClose},
        {"main_top_close_.png", 18, 58, {0, 20, 40}, 18, paintTopClose},
        {"videomsg_open.png", 20, 50, {0, 30}, 20, paintVideoOpen},
        {"videomsg_close.png", 20, 50, {0, 30}, 20, paintVideoClose},
        {"warning.png", 108, 108, {0}, 108, paintWarning},
    };
}

} // namespace

// Writes every picture from pictures() as a PNG into the given folder, or into VRN_IMAGES_DIR when
// no argument is given; returns 1 on the first error.
int main(int argc, char *argv[]) {
    // No window is shown: run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must come after the platform variable is set, since the platform is chosen when the
    // application is constructed.
    QGuiApplication app(argc, argv);
    const QString outDir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VRN_IMAGES_DIR);
    QTextStream err(stderr);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(outDir)) {
        err << "cannot create " << outDir << "\n";
        return 1;
    }
    // Stops at the first picture that fails to save; pictures already written stay in place.
    for (const Picture &p : pictures()) {
        const QString path = QDir(outDir).filePath(QString::fromLatin1(p.name));
        if (!drawPicture(p).save(path, "PNG")) {
            err << "cannot write " << path << "\n";
            return 1;
        }
    }
    // The list is built again here only to report its count.
    err << "wrote " << pictures().size() << " pictures to " << outDir << "\n";
    return 0;
}
