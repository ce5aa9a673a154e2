#pragma once

#include <QString>

// What a message location needs of the label that shows its messages. The interface's link label
// implements it; the label shows plain text and opens its link (when not empty) on a click.
class MessageLabel {
public:
    virtual ~MessageLabel() = default;

    virtual QString Text() const = 0;
    virtual void SetText(const QString &text) = 0;
    virtual QString Url() const = 0;
    // An empty url makes the label a plain label again.
    virtual void SetUrl(const QString &url) = 0;
    virtual void SetTextSize(int points) = 0;
    // Whether text, in one line at that size, fits the room the label leaves for text.
    virtual bool Fits(const QString &text, int points) const = 0;
    virtual void SetVisible(bool visible) = 0;
};
