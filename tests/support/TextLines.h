#pragma once

#include <QString>

// Lines of a script or configuration text that hold `needle` and are not
// comments ("#"): how often an entry is really there.
inline int activeLinesWith(const QString &text, const QString &needle) {
    int n = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        if (line.contains(needle) && !line.trimmed().startsWith(QLatin1Char('#')))
            ++n;
    return n;
}
