#pragma once

#include <QSize>
#include <QString>

#include <functional>

// How a text watermark is drawn so that it stays inside the frame: at the
// size the user chose when it fits, else smaller, and below a readable size
// on several lines. The text itself is never cut while a line of it fits.
class WatermarkTextFit {
public:
    // Width in pixels of one line drawn at a font size, and the step from
    // one line to the next.
    using Width = std::function<double(const QString &line, int fontSize)>;
    using LineHeight = std::function<double(int fontSize)>;

    struct Fit {
        int fontSize = 0;
        QString text; // lines joined by '\n'
        bool operator==(const Fit &o) const { return fontSize == o.fontSize && text == o.text; }
    };

    // Below this a single line is not shrunk further: it is broken instead.
    static int smallestOneLineSize() { return 16; }

    // The text and size to draw in a frame of this size; frame empty (not
    // known): unchanged.
    static Fit fit(const QString &text, int fontSize, const QSize &frame, const Width &width,
                   const LineHeight &lineHeight);

private:
    static QStringList wrap(const QString &text, int fontSize, double room, const Width &width);
};
