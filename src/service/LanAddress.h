#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The LAN address sent at login.
namespace LanAddress {

// The IPv4 address of each network interface as dotted text, in the system's order; empty for
// an interface without one.
using InterfaceList = std::function<QStringList()>;
QStringList SystemInterfaces();

// The first address that is neither "127.0.0.1", "0.0.0.0" nor empty; "0.0.0.0" when none is.
QString Choose(const QStringList &interfaceAddresses);

} // namespace LanAddress
