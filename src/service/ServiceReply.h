#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QString>

// Turns what the service sent into the text that is parsed as XML.
namespace ServiceReply {

// The body of an HTTP reply: everything after the first empty line; empty when there is none.
// Header lines may end with CR LF or with a bare LF.
// The status code decides nothing: only the XML does.
QByteArray Body(const QByteArray &reply);
// The status of a reply whose status line gives one other than success, as "500 Internal Server
// Error" (the code alone when the reason holds other than printable ASCII); empty otherwise.
QString FailureStatus(const QByteArray &reply);
// The body read as UTF-8 whatever the headers say, every line end (CR LF, LF or CR) made one CR.
QString Text(const QByteArray &body);

struct Parsed {
    QDomDocument document; // empty unless the text is well-formed XML
    QString error;         // why it is not, for the log: the failure status, else the XML's fault
};
// The reply's text parsed as XML. Uses no shared state, so it may run off the event loop.
Parsed Parse(const QByteArray &reply);

} // namespace ServiceReply
