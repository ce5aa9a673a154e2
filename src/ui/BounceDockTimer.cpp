#include "ui/BounceDockTimer.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

BounceDockTimer::BounceDockTimer(AttentionRequest requestAttention, QObject *parent)
    : QTimer(parent), requestAttention(std::move(requestAttention)) {
    setInterval(kPeriodMs);
    setSingleShot(false);
    connect(this, &QTimer::timeout, this, &BounceDockTimer::Event_Action);
}

BounceDockTimer::AttentionRequest BounceDockTimer::AlertFor(QWidget *window) {
    return [target = QPointer<QWidget>(window)] {
        if (target)
            QApplication::alert(target, 0);
    };
}

void BounceDockTimer::Event_Action() {
    requestAttention();
}
