/*
 * Shrinks the error line's font one point at a time until the message fits its width, then sets
 * the label's height to that font's line height.
 */
#include "ui/SheetErrorText.h"

#include <QFontMetrics>

SheetErrorText::SheetErrorText(const OutsideEffects &outside, QWidget *parent)
    : QVStaticText(outside, parent) {}

void SheetErrorText::SetText(const QString &text) {
    QVStaticText::SetText(text);
    Fit();
}

void SheetErrorText::SetTextSize(int points) {
    wantedPoints = points;
    Fit();
}

void SheetErrorText::Fit() {
    QFont fitted = font();
    // Before any SetTextSize call, wantedPoints is 0, and the current font is kept without
    // shrinking.
    if (wantedPoints > 0) {
        fitted.setPointSize(wantedPoints);
        // With 11 wanted and a text too wide at both 11 and 10, the loop settles on 9. It stops at
        // 7 even if the text is still too wide.
        while (fitted.pointSize() > kSmallestPoints &&
               QFontMetrics(fitted).horizontalAdvance(text()) > contentsRect().width())
            fitted.setPointSize(fitted.pointSize() - 1);
    }
    setFont(fitted);
    // The width is kept and only the height follows the font.
    resize(width(), QFontMetrics(fitted).height());
}
