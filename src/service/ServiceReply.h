#pragma once

#include <QByteArray>
#include <QString>

// Turns what the service sent into the text that is parsed as XML.
namespace ServiceReply {

// The body of an HTTP reply: everything after the first empty line; empty when there is none.
// The status code is not looked at: only the XML decides.
QByteArray Body(const QByteArray &reply);
// The body read as UTF-8 whatever the headers say, every line end (CR LF, LF or CR) made one CR.
QString Text(const QByteArray &body);

} // namespace ServiceReply
