/*
 * Animates the wheel with a basic timer that runs only while the widget is shown; each tick moves
 * the darkest spoke on by one and repaints.
 */
#include "ui/BusyWheel.h"

#include <QPainter>
#include <QTimerEvent>

namespace {
constexpr int spokes = 12;
constexpr int stepMs = 80;
} // namespace

BusyWheel::BusyWheel(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

void BusyWheel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    // The drawing is laid out in a 16-unit square centred on the widget, so spokes from radius 3.5
    // to 7 fit at any size.
    p.scale(side / 16.0, side / 16.0);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is darkest; the ones behind it fade out.
        const int age = (step - i + spokes) % spokes;
        QColor colour(0x40, 0x40, 0x40);
        // Example: at step 3, spoke 3 has age 0 and full opacity, spoke 2 has age 1 (0.93) and
        // spoke 4 has age 11 (0.23).
        colour.setAlphaF(1.0 - age * 0.07);
        p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -3.5), QPointF(0, -7));
        p.rotate(360.0 / spokes);
    }
}

void BusyWheel::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    timer.start(stepMs, this);
}

void BusyWheel::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    timer.stop();
}

void BusyWheel::timerEvent(QTimerEvent *event) {
    if (event->timerId() != timer.timerId())
        return QWidget::timerEvent(event);
    step = (step + 1) % spokes;
    update();
}
