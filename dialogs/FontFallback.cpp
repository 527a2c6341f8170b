/*
 * Finds which candidate Chinese sans-serif families are installed and registers them, in candidate
 * order, as Qt font substitutes for each requested family the system lacks.
 */
#include "dialogs/FontFallback.h"

#include <QFont>
#include <QFontDatabase>

namespace {
// Debian's freely licensed Chinese sans-serifs (fonts-wqy-microhei,
// fonts-noto-cjk), in order of likeness to Microsoft YaHei.
const char *const kCandidates[] = {
    "WenQuanYi Micro Hei", "Noto Sans CJK SC",  "Noto Sans SC",
    "Source Han Sans SC",  "WenQuanYi Zen Hei", "Droid Sans Fallback",
};
} // namespace

QStringList FontFallback::requestedFamilies() {
    return {QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑"), QStringLiteral("SimSun"),
            QStringLiteral("宋体")};
}

QStringList FontFallback::chineseSansFamilies() {
    const QStringList installed = QFontDatabase().families();
    QStringList found;
    for (const char *name : kCandidates) {
        const QString family = QString::fromLatin1(name);
        // Matched without regard to case, but the candidate's own spelling is what is kept.
        if (installed.contains(family, Qt::CaseInsensitive))
            found << family;
    }
    return found;
}

void FontFallback::install() {
    const QStringList installed = QFontDatabase().families();
    const QStringList substitutes = chineseSansFamilies();
    // With no candidate installed nothing is registered.
    if (substitutes.isEmpty())
        return;
    // Installed requested families get no substitutes, so a real match is never replaced.
    for (const QString &family : requestedFamilies()) {
        if (!installed.contains(family, Qt::CaseInsensitive))
            QFont::insertSubstitutions(family, substitutes);
    }
}
