#pragma once

#include "core/MessageLabel.h"

#include <QLabel>

struct OutsideEffects;

// The program's text label: plain text, plus a link that a click opens (through the effects' link
// opener) when url is not empty, with the pointing-hand cursor over it.
class QVStaticText : public QLabel, public MessageLabel {
    Q_OBJECT

public:
    // outside must outlive the label.
    explicit QVStaticText(const OutsideEffects &outside, QWidget *parent = nullptr);

    QString url;

    QString Text() const override { return text(); }
    void SetText(const QString &text) override { setText(text); }
    QString Url() const override { return url; }
    void SetUrl(const QString &link) override { url = link; }
    void SetTextSize(int points) override;
    bool Fits(const QString &text, int points) const override;
    void SetVisible(bool visible) override { setVisible(visible); }

    // Opens url when it is not empty; never claims the press.
    bool Event_MouseDown(int x, int y);
    void Event_MouseEnter();
    void Event_MouseExit();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    const OutsideEffects &effects;
};
