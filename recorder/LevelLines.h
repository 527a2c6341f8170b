#pragma once

#include <QColor>
#include <QVector>
#include <QWidget>

// The thin level lines under the bar's elapsed time, one per recorded source
// (system sound above the microphone). They are redrawn up to ten times a
// second while recording, so they paint every pixel of their strip
// themselves, with plain fills: nothing beneath them (the time's picture and
// text) is drawn again, and no style sheet rule is looked up per frame. The
// colours come from the bar's style sheet (qproperty-...).
class LevelLines : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor groundColor MEMBER ground)
    Q_PROPERTY(QColor trackColor MEMBER track)
    Q_PROPERTY(QColor litColor MEMBER litColour)
    Q_PROPERTY(QColor silentColor MEMBER silentColour)
public:
    static constexpr int LineHeight = 2;
    static constexpr int Gap = 2;
    static constexpr int StripHeight = 2 * LineHeight + Gap;

    struct Line {
        double fraction = 0; // lit part, 0 to 1
        bool silent = false; // drawn in the silent colour
        bool operator==(const Line &o) const {
            return fraction == o.fraction && silent == o.silent;
        }
    };

    explicit LevelLines(QWidget *parent = nullptr);

    // One or two lines; none hides the strip.
    void setLines(const QVector<Line> &lines);
    QVector<Line> lines() const { return shown; }
    // Where line `index` is drawn and how many of its pixels are lit.
    QRect lineRect(int index) const;
    int litPixels(int index) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVector<Line> shown;
    // Defaults as the bar's sheet sets them.
    QColor ground{46, 46, 46, 235};
    QColor track{84, 84, 84, 235};
    QColor litColour{58, 187, 138, 235};
    QColor silentColour{235, 87, 87, 235};
};
