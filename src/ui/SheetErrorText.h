#pragma once

#include "ui/QVStaticText.h"

// The error line under a field of a client sheet. It lies in the gap below its field, so its height
// follows the line height of the font it shows, and a message wider than the line is shown in a
// smaller font rather than cut off at its end.
class SheetErrorText : public QVStaticText {
    Q_OBJECT

public:
    // Messages never shrink below this size.
    static constexpr int kSmallestPoints = 7;

    explicit SheetErrorText(const OutsideEffects &outside, QWidget *parent = nullptr);

    void SetText(const QString &text) override;
    void SetTextSize(int points) override;

private:
    // The size messages are shown at; the font is smaller only while the text needs it.
    int wantedPoints = 0;

    void Fit();
};
