#pragma once

#include <QString>

class MessageLabel;
class QObject;

// Where the messages for one destination are shown, and what is shown there now.
struct MessageLocation {
    MessageLabel *location = nullptr;
    // Priority of the message now shown; 0 lets the next message with a different text in.
    int priority = 0;
    // Key of the message now shown.
    QString message;
    // Text size given to the label whenever a message is shown in it.
    int size = 11;
    // Not used by the display.
    QObject *window = nullptr;
};
