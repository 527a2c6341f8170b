#pragma once

#include <QStringList>

// Whether any process has one of the files open (Linux: the links in
// /proc/<pid>/fd; only the user's own processes can be seen, which are the
// ones that write the user's files).
class OpenFiles {
public:
    static bool anyOpen(const QStringList &paths);
};
