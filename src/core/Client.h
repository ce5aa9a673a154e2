#pragma once

#include "core/CaseInsensitiveMap.h"

#include <QString>

#include <memory>

class Client;
using ClientPtr = std::shared_ptr<Client>;

// One client (a sender known to the central service).
class Client : public std::enable_shared_from_this<Client> {
public:
    QString cuuid;
    // Last activity as local SQL date-time text, or the translation of "Never".
    QString date_activity;
    QString lang;
    QString name;
    QString email;
    bool deleted = false;

    // Stores this client in the client stack under its cuuid, replacing any earlier entry.
    void AddToStack(CaseInsensitiveMap<ClientPtr> &clientStack);
};
