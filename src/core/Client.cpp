/*
 * Puts a client into a case-insensitive stack keyed by cuuid; shared_from_this needs the client to
 * be owned by a shared_ptr.
 */
#include "core/Client.h"

void Client::AddToStack(CaseInsensitiveMap<ClientPtr> &clientStack) {
    clientStack.Insert(cuuid, shared_from_this());
}
