/*
 * Builds the HTTP/1.0 multipart POST that carries a command's form fields: a boundary found in no
 * field, one part per field in order, then the request line and headers before the body.
 */
#include "service/ServiceRequest.h"

namespace ServiceRequest {

namespace {
const QByteArray kCrLf = "\r\n";

bool AnyFieldHolds(const FormFields &fields, const QByteArray &text) {
    for (const FormFields::Field &field : fields.Fields()) {
        if (field.name.toUtf8().contains(text) || field.value.toUtf8().contains(text))
            return true;
    }
    return false;
}
} // namespace

QByteArray ChooseBoundary(const FormFields &fields) {
    QByteArray boundary = kFormBoundary;
    // Tries the base boundary, then base_1, base_2 and so on, until no field's name or value holds
    // it as UTF-8 bytes, so no part can end early.
    for (int n = 1; AnyFieldHolds(fields, boundary); ++n)
        boundary = kFormBoundary + "_" + QByteArray::number(n);
    return boundary;
}

FormBody BuildFormBody(const FormFields &fields) {
    return BuildFormBody(fields, ChooseBoundary(fields));
}

FormBody BuildFormBody(const FormFields &fields, const QByteArray &boundary) {
    QByteArray body;
    for (const FormFields::Field &field : fields.Fields()) {
        body += "--" + boundary + kCrLf;
        body += "Content-Disposition: form-data; name=\"" + field.name.toUtf8() + "\"" + kCrLf;
        body += "Content-Type: text/plain; charset=UTF-8" + kCrLf;
        body += kCrLf;
        // Each value is followed by CR LF before the next delimiter; the final delimiter adds "--"
        // and no trailing CR LF.
        body += field.value.toUtf8() + kCrLf;
    }
    body += "--" + boundary + "--";
    return {boundary, body};
}

QByteArray ContentType(const QByteArray &boundary) {
    return "multipart/form-data; boundary=" + boundary;
}

QByteArray BuildRequest(const ServiceAddress &address, const FormBody &body) {
    QByteArray request = "POST " + address.path.toUtf8() + " HTTP/1.0" + kCrLf;
    request += "USER-AGENT: " + kUserAgent + kCrLf;
    request += "Host: " + address.HostHeader().toUtf8() + kCrLf;
    request += "Content-type: " + ContentType(body.boundary) + kCrLf;
    // The length counts the body bytes only; the headers are not included.
    request += "Content-length: " + QByteArray::number(body.bytes.size()) + kCrLf;
    request += kCrLf;
    return request + body.bytes;
}

} // namespace ServiceRequest
