#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

// The debug log's text. Lines are appended whole and in call order from any thread; readers take
// what was added since they last looked, so the order of the text is the only order that counts.
class DebugLog : public QObject {
    Q_OBJECT

public:
    void Append(const QString &line);
    QString Text() const;
    // The text appended after offset; offset moves to the end.
    QString TextSince(qsizetype &offset) const;
    void Clear();

signals:
    // Emitted after each append, from the appending thread, outside the lock.
    void appended();

private:
    mutable QMutex mutex;
    QString text;
};
