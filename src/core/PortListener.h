#pragma once

#include <QtGlobal>

// What the central service's login reply needs of the upload listener: the port to listen on.
// The listener implements it.
class PortListener {
public:
    virtual ~PortListener() = default;

    // Starts listening on port, or moves there from the port it listens on.
    virtual void ListenOnPort(quint16 port) = 0;
};
