#pragma once

#include <QString>

// The one text comparison of the whole server: letter case is ignored, so "Jobs" and "jobs" are
// the same key, status word or cell.
inline bool SameText(const QString &a, const QString &b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

struct CaseInsensitiveLess {
    bool operator()(const QString &a, const QString &b) const {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    }
};
