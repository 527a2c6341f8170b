#pragma once

#include <QString>

// Addresses the link buttons open and the texts they carry. The hosts are
// reserved ".example" names until the product has real ones; change them
// here only (forms/MainWindow.ui repeats the two button texts as its
// design-time texts, and a test keeps both in step).
namespace WebLinks {

// Product web site, shown after "Wenlo官网：" on btn_wlo and opened at "/".
inline const char *const kSiteHost = "www.wenlo.example";
// Online-course site of btn_openUrl.
inline const char *const kCourseHost = "ke.wenlo.example";
// Group-join endpoint of btn_qq and the support group's join key.
inline const char *const kGroupHost = "qun.wenlo.example";
inline const char *const kGroupKey =
    "0000000000000000000000000000000000000000000000000000000000000000";

inline QString siteUrl() {
    return QStringLiteral("https://%1/").arg(QLatin1String(kSiteHost));
}
inline QString courseUrl() {
    return QStringLiteral("https://%1/yunketang.html").arg(QLatin1String(kCourseHost));
}
inline QString groupUrl() {
    return QStringLiteral("https://%1/wpa/qunwpa?idkey=%2")
        .arg(QLatin1String(kGroupHost), QLatin1String(kGroupKey));
}

// Design-time texts of the two footer buttons.
inline QString siteButtonText() {
    return QStringLiteral("Wenlo官网：") + QLatin1String(kSiteHost);
}
inline QString groupButtonText() {
    return QStringLiteral("Wenlo交流群：000000000");
}

} // namespace WebLinks
