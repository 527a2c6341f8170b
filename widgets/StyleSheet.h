#pragma once

#include <QString>

class QWidget;

// The windows' style sheets are compiled-in resources, read whole, cut at
// the first zero byte and decoded as Latin-1 (they are ASCII apart from
// comments).
namespace StyleSheet {
// The sheet's text, or a null QString when the resource cannot be opened.
QString read(const QString &resource);
// Applies the sheet to the widget; without the resource the widget keeps
// no sheet of its own and works unchanged. Returns whether it was applied.
bool apply(QWidget *widget, const QString &resource);
} // namespace StyleSheet
