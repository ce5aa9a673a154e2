#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QString>

// Turns what the service sent into the text that is parsed as XML.
namespace ServiceReply {

// The body of an HTTP reply: everything after the first empty line; empty when there is none.
// Header lines may end with CR LF or with a bare LF.
// The status code is not looked at: only the XML decides.
QByteArray Body(const QByteArray &reply);
// The body read as UTF-8 whatever the headers say, every line end (CR LF, LF or CR) made one CR.
QString Text(const QByteArray &body);

struct Parsed {
    QDomDocument document; // empty unless the text is well-formed XML
    QString error;         // why it is not, for the log
};
// The reply's text parsed as XML. Uses no shared state, so it may run off the event loop.
Parsed Parse(const QByteArray &reply);

} // namespace ServiceReply
