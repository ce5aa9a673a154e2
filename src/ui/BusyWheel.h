#pragma once

#include <QBasicTimer>
#include <QWidget>

// A spinning busy indicator: twelve spokes whose brightest one turns while the wheel is
// shown.
class BusyWheel : public QWidget {
    Q_OBJECT

public:
    explicit BusyWheel(QWidget *parent = nullptr);

    bool IsSpinning() const { return timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer timer;
    int step = 0;
};
