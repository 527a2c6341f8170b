#pragma once

#include <QString>

// Points this process's home and XDG data and config folders into one
// folder, so the program's settings and videos land in a test's own place.
class PrivateHome {
public:
    static void use(const QString &home);
};
