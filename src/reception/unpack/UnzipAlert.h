#pragma once

#include <QCoroTask>
#include <QString>

// Shows the operator a failure of the unzip thread that needs acknowledging, and completes when
// the operator has dismissed it. The window supplies the real one; tests supply their own.
class UnzipAlert {
public:
    virtual ~UnzipAlert() = default;
    virtual QCoro::Task<> Show(QString text) = 0;
    // Closes what Show is showing, if anything, so that Show completes; used when the server quits.
    virtual void Dismiss() {}
};
