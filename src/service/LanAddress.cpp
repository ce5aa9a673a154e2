/*
 * SystemInterfaces lists one entry per interface: its first IPv4 address, or an empty string.
 * Choose takes the first usable entry from such a list, so the order of Qt's interface list
 * decides which address is sent.
 */
#include "service/LanAddress.h"

#include <QNetworkInterface>

namespace LanAddress {

QStringList SystemInterfaces() {
    QStringList addresses;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        QString address;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                address = entry.ip().toString();
                break;
            }
        }
        addresses.append(address);
    }
    return addresses;
}

QString Choose(const QStringList &interfaceAddresses) {
    for (const QString &address : interfaceAddresses) {
        if (!address.isEmpty() && address != QLatin1String("127.0.0.1") &&
            address != QLatin1String("0.0.0.0"))
            return address;
    }
    return QStringLiteral("0.0.0.0");
}

} // namespace LanAddress
