#pragma once

#include "core/Version.h"
#include "service/FormFields.h"
#include "service/ServiceAddress.h"

#include <QByteArray>

// The bytes of one post to the central service: an HTTP/1.0 request with exactly four headers
// and a multipart form body whose values are sent as they are, without escaping.
namespace ServiceRequest {

// The service expects this boundary; a post whose form holds it in a value uses another one.
inline const QByteArray kFormBoundary = "___Grey_Fox_By_A_Quiet_Mills___";
inline const QByteArray kUserAgent = QByteArray("Quorvantaserver/") + kServerVersion;

struct FormBody {
    QByteArray boundary;
    QByteArray bytes;
};

// The first boundary (the fixed one, then it with "_1", "_2", ...) that no name or value holds.
QByteArray ChooseBoundary(const FormFields &fields);
FormBody BuildFormBody(const FormFields &fields);
FormBody BuildFormBody(const FormFields &fields, const QByteArray &boundary);
QByteArray ContentType(const QByteArray &boundary);
// The request line and the four headers, ending with the empty line, then the body.
QByteArray BuildRequest(const ServiceAddress &address, const FormBody &body);

} // namespace ServiceRequest
