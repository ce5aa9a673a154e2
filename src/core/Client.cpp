#include "core/Client.h"

#include "core/Server.h"

void Client::AddToStack() {
    Server::clientStack.Insert(cuuid, shared_from_this());
}
