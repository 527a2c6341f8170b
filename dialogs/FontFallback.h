#pragma once

#include <QString>
#include <QStringList>

// The windows ask for "Microsoft YaHei" (also written "微软雅黑") and, in one
// design-time text, "SimSun": Windows fonts that Linux desktops rarely have.
// Where a family is missing, Qt is told to use an installed Chinese
// sans-serif in its place, so every text shows characters, never boxes.
class FontFallback {
public:
    // Call once after the application object exists, before any window.
    static void install();

    // The families asked for by the style sheets and forms.
    static QStringList requestedFamilies();
    // Installed Chinese sans-serif families, best first; empty if none.
    static QStringList chineseSansFamilies();
};
