#pragma once

#include <QObject>
#include <QPointer>

// How one part of the server reaches another that start-up makes later, without naming its class:
// the application owns the link and hands it to the callers, and the callee's wiring attaches the
// object it makes. Get() is null until then and again once that object is deleted.
template <typename Interface> class PartLink {
public:
    PartLink() = default;
    PartLink(const PartLink &) = delete;
    PartLink &operator=(const PartLink &) = delete;

    // part is a QObject that implements Interface.
    template <typename Part> void Attach(Part *part) {
        object = part;
        target = part;
    }

    Interface *Get() const { return object ? target : nullptr; }
    Interface *operator->() const { return Get(); }
    // The attached object as a QObject, for connecting to its signals.
    QObject *Object() const { return object; }

private:
    QPointer<QObject> object;
    Interface *target = nullptr;
};
