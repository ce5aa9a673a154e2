#pragma once

#include <QTimer>

#include <functional>

class QWidget;

// Asks for the operator's attention every 2 seconds while it is running. It is created
// stopped; the dock badge starts it while finished jobs wait in the background.
class BounceDockTimer : public QTimer {
    Q_OBJECT

public:
    using AttentionRequest = std::function<void()>;

    explicit BounceDockTimer(AttentionRequest requestAttention, QObject *parent = nullptr);

    // The real request: the desktop marks window and flashes its entry until it is activated.
    static AttentionRequest AlertFor(QWidget *window);

    static constexpr int kPeriodMs = 2000;

private:
    void Event_Action();

    AttentionRequest requestAttention;
};
