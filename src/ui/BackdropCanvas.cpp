/*
 * Fills the widget with the window colour, draws the picture at the top-left corner and repaints
 * whenever the picture is replaced.
 */
#include "ui/BackdropCanvas.h"

#include <QPainter>

BackdropCanvas::BackdropCanvas(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BackdropCanvas::SetBackdrop(const QPixmap &picture) {
    backdrop = picture;
    update();
}

void BackdropCanvas::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.drawPixmap(0, 0, backdrop);
}
