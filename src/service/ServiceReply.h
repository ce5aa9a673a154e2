#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QString>

// Turns what the service sent into the text that is parsed as XML.
namespace ServiceReply {

// The body of an HTTP reply: everything after the first empty line; empty when there is none.
// Header lines may end with CR LF or with a bare LF.
QByteArray Body(const QByteArray &reply);
// The status of the reply's status line, as "500 Internal Server Error" (the code alone when the
// reason holds other than printable ASCII); empty when there is no status line.
QString Status(const QByteArray &reply);
// Status, when it is other than success (2xx); empty otherwise.
QString FailureStatus(const QByteArray &reply);
// The body read as UTF-8 whatever the headers say, every line end (CR LF, LF or CR) made one CR.
QString Text(const QByteArray &body);

struct Parsed {
    // Empty unless the reply is one of the service: a success status and a well-formed document
    // whose root carries a status.
    QDomDocument document;
    // Why the reply is not applied, for the log: the failure status, the XML's fault, or the root.
    QString error;
    // The reply is not one of the service (a failure status, or a document without the service's
    // status): an error page of the service or of a proxy, which answers again alike.
    bool foreign = false;
};
// The reply checked and its text parsed as XML. Uses no shared state, so it may run off the event
// loop.
Parsed Parse(const QByteArray &reply);

} // namespace ServiceReply
