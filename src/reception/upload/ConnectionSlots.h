#pragma once

class UploadConnection;

// The upload slots that bound how many uploads a listener receives at once, as its connections
// ask for them. The listener implements it and hands it to each connection it makes.
class ConnectionSlots {
public:
    // A connection's upload header asks for a slot. False when every slot is taken: the connection
    // then waits, and UploadConnection::SlotFreed is called once a slot is kept for it.
    virtual bool TakeSlot(UploadConnection *connection) = 0;
    // The connection's upload is over (complete, refused or ended). Nothing when it held no slot.
    virtual void ReleaseSlot(UploadConnection *connection) = 0;

protected:
    ~ConnectionSlots() = default;
};
