/*
 * Implements the label's MessageLabel side on a QLabel and makes the label a clickable link when
 * url is set. Mouse presses and enter and leave events go through the Event_ methods, which open
 * url through the effects' link opener and switch the cursor. With an empty url these methods do
 * nothing, and the label behaves as a plain QLabel.
 */
#include "ui/QVStaticText.h"

#include "core/ServerState.h"
#include "ui/LinkOpener.h"

#include <QFontMetrics>
#include <QMouseEvent>

QVStaticText::QVStaticText(const OutsideEffects &outside, QWidget *parent)
    : QLabel(parent), effects(outside) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

void QVStaticText::SetTextSize(int points) {
    QFont f = font();
    f.setPointSize(points);
    setFont(f);
}

bool QVStaticText::Fits(const QString &text, int points) const {
    QFont f = font();
    f.setPointSize(points);
    // Measures with a copy of the font at the given size, so the label's own font is unchanged.
    // The result is true when the text's advance is at most the width of the contents rectangle.
    return QFontMetrics(f).horizontalAdvance(text) <= contentsRect().width();
}

bool QVStaticText::Event_MouseDown(int, int) {
    if (!url.isEmpty())
        LinkOpener::Open(url, effects.openLink);
    // Returning false passes every press on to QLabel as well.
    return false;
}

void QVStaticText::Event_MouseEnter() {
    if (!url.isEmpty())
        setCursor(Qt::PointingHandCursor);
}

void QVStaticText::Event_MouseExit() {
    if (!url.isEmpty())
        setCursor(Qt::ArrowCursor);
}

void QVStaticText::mousePressEvent(QMouseEvent *event) {
    if (!Event_MouseDown(int(event->position().x()), int(event->position().y())))
        QLabel::mousePressEvent(event);
}

void QVStaticText::enterEvent(QEnterEvent *event) {
    Event_MouseEnter();
    QLabel::enterEvent(event);
}

void QVStaticText::leaveEvent(QEvent *event) {
    Event_MouseExit();
    QLabel::leaveEvent(event);
}
