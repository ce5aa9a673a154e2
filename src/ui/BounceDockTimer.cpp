/*
 * A repeating timer that calls its stored attention request every kPeriodMs while it runs.
 */
#include "ui/BounceDockTimer.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

BounceDockTimer::BounceDockTimer(AttentionRequest request, QObject *parent)
    : QTimer(parent), requestAttention(std::move(request)) {
    setInterval(kPeriodMs);
    setSingleShot(false);
    connect(this, &QTimer::timeout, this, &BounceDockTimer::Event_Action);
}

BounceDockTimer::AttentionRequest BounceDockTimer::AlertFor(QWidget *window) {
    // The QPointer lets the request outlive the window: once the window is destroyed, the call
    // does nothing.
    return [target = QPointer<QWidget>(window)] {
        if (target)
            QApplication::alert(target, 0);
    };
}

void BounceDockTimer::Event_Action() {
    requestAttention();
}
