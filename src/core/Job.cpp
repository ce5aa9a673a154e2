#include "core/Job.h"

#include "core/Server.h"

void Job::AddToStack() {
    Server::jobStack.Insert(juuid, shared_from_this());
}

void Job::RemoveFromStack() {
    Server::jobStack.Remove(juuid);
}

void Job::AddToHistoryStack() {
    Server::historyStack.Insert(juuid, shared_from_this());
}
