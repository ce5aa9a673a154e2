/*
 * Pins down the bytes the service client sends and how it reads what comes back.
 * ServiceRequest::BuildFormBody turns form fields into a multipart body and picks its boundary.
 * BuildRequest puts that body behind fixed headers for the address that ServiceAddress::ForCommand
 * derives from the debug settings. ServiceReply::Body and Text pull the body text out of a raw
 * reply. Every case is compared byte for byte.
 */
#include "service/ServiceRequest.h"
#include "service/ServiceAddress.h"
#include "service/ServiceReply.h"

#include <gtest/gtest.h>

namespace {
// Two 32-character tokens, the length the 352-byte body below is computed for.
const QString kToken1 = "0123456789abcdef0123456789abcdef";
const QString kToken2 = "fedcba9876543210fedcba9876543210";

// Rebuilds one part as the builder must write it: the boundary line, the disposition with the
// field name, a UTF-8 text type, a blank line, the value unchanged and a line end.
QByteArray Part(const QByteArray &boundary, const QByteArray &name, const QByteArray &value) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" + value + "\r\n";
}

struct BodyCase {
    const char *name;
    FormFields fields;
    QByteArray expected;
};

TEST(ServiceRequest, FormBodiesAreExact) {
    const QByteArray b = ServiceRequest::kFormBoundary;
    const BodyCase cases[] = {
        {"no fields", {}, "--" + b + "--"},
        {"tokens only (get_translations)",
         {{"suuid", kToken1}, {"suuid2", kToken2}},
         Part(b, "suuid", kToken1.toUtf8()) + Part(b, "suuid2", kToken2.toUtf8()) + "--" + b + "--"},
        {"value with line end, quote and non-ASCII sent unchanged",
         {{"name", "Zoë \"Q\"\r\nline"}},
         Part(b, "name", "Zo\xc3\xab \"Q\"\r\nline") + "--" + b + "--"},
        {"empty value", {{"email", ""}}, Part(b, "email", "") + "--" + b + "--"},
    };
    for (const BodyCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = ServiceRequest::BuildFormBody(c.fields);
        EXPECT_EQ(body.boundary, b);
        EXPECT_EQ(body.bytes, c.expected);
    }
}

TEST(ServiceRequest, TranslationsBodyOfTwoTokensIs352Bytes) {
    const auto body = ServiceRequest::BuildFormBody({{"suuid", kToken1}, {"suuid2", kToken2}});
    // With the 31-character boundary, a part has 121 bytes of framing around its name and value.
    // So suuid's part is 121 + 5 + 32 = 158 bytes and suuid2's is 159. The 35-byte closing line
    // brings the total to 352.
    EXPECT_EQ(body.bytes.size(), 352);
}

// When a value holds the boundary, the builder uses the first of _1, _2 appended to it that no
// value holds. The last case needs _2 because email holds the _1 form.
TEST(ServiceRequest, ValueHoldingTheBoundaryMakesThePostUseAnother) {
    const QByteArray fixed = ServiceRequest::kFormBoundary;
    struct Case {
        const char *name;
        FormFields fields;
        QByteArray boundary;
    } cases[] = {
        {"plain", {{"name", "a"}}, fixed},
        {"holds it", {{"name", "x--" + fixed + "--y"}}, fixed + "_1"},
        {"holds it and the first other", {{"name", fixed}, {"email", fixed + "_1"}}, fixed + "_2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = ServiceRequest::BuildFormBody(c.fields);
        EXPECT_EQ(body.boundary, c.boundary);
        EXPECT_TRUE(body.bytes.endsWith("--" + c.boundary + "--"));
    }
}

TEST(ServiceRequest, RequestHasExactlyTheFourHeaders) {
    // Normal mode: the empty debug host and port are ignored, and the configured host
    // service.example is used with port 65000.
    const auto address = ServiceAddress::ForCommand("get_jobs", false, {}, {}, "service.example");
    const auto body = ServiceRequest::BuildFormBody({{"history", "30"}});
    const QByteArray expected =
        "POST /3.1/get_jobs.php HTTP/1.0\r\n"
        "USER-AGENT: Quorvantaserver/3.1\r\n"
        "Host: service.example:65000\r\n"
        "Content-type: multipart/form-data; boundary=___Grey_Fox_By_A_Quiet_Mills___\r\n"
        "Content-length: " +
        QByteArray::number(body.bytes.size()) + "\r\n\r\n" + body.bytes;
    EXPECT_EQ(ServiceRequest::BuildRequest(address, body), expected);
}

TEST(ServiceAddress, UrlHostAndPortInEachMode) {
    struct Case {
        const char *name;
        bool debug;
        QString debugHost, debugPort;
        QString url, hostHeader;
        std::optional<quint16> port;
    } cases[] = {
        {"normal mode uses the configured host and 65000", false, "debug.test", "8443",
         "https://service.example:65000/3.1/get_jobs.php", "service.example:65000", 65000},
        {"debug mode with the default port", true, "debug.test", "65000",
         "https://debug.test:65000/3.1/get_jobs.php", "debug.test:65000", 65000},
        {"debug mode with its own port", true, "debug.test", "8443",
         "https://debug.test:8443/3.1/get_jobs.php", "debug.test:8443", 8443},
        {"empty debug port connects to 443", true, "debug.test", "", "https://debug.test:/3.1/get_jobs.php",
         "debug.test:", 443},
        {"debug port reading as 0 connects to 443", true, "debug.test", "abc",
         "https://debug.test:abc/3.1/get_jobs.php", "debug.test:abc", 443},
        {"leading digits count", true, "debug.test", "8080x", "https://debug.test:8080x/3.1/get_jobs.php",
         "debug.test:8080x", 8080},
        {"no TCP port", true, "debug.test", "70000", "https://debug.test:70000/3.1/get_jobs.php",
         "debug.test:70000", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto address =
            ServiceAddress::ForCommand("get_jobs", c.debug, c.debugHost, c.debugPort, "service.example");
        EXPECT_EQ(address.Url(), c.url);
        EXPECT_EQ(address.HostHeader(), c.hostHeader);
        EXPECT_EQ(address.path, "/3.1/get_jobs.php");
        EXPECT_EQ(address.ConnectPort(), c.port);
    }
}

// Body takes what follows the first blank line, whether the head's lines end in CR LF or bare LF,
// even "\r\n\n"; with no blank line it is empty. Text decodes UTF-8 whatever the charset header
// says and turns CR LF and lone LF into CR, so "1\r2\r\n\n3" becomes "1\r2\r\r3".
TEST(ServiceReply, BodyFollowsTheHeadAndLineEndsBecomeCr) {
    struct Case {
        const char *name;
        QByteArray reply;
        QString text;
    } cases[] = {
        {"LF", "HTTP/1.0 200 OK\r\nX: y\r\n\r\n<a>\n<b/>\n</a>\n", "<a>\r<b/>\r</a>\r"},
        {"CR LF", "HTTP/1.0 500 Oops\r\n\r\n<a>\r\n</a>", "<a>\r</a>"},
        {"CR and mixed", "HTTP/1.0 200 OK\r\n\r\n1\r2\r\n\n3", "1\r2\r\r3"},
        {"UTF-8 whatever the headers say",
         "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=latin1\r\n\r\n\xc3\xa9",
         QString::fromUtf8("\xc3\xa9")},
        {"head lines ending in bare LF", "HTTP/1.0 200 OK\nX: y\n\n<a>\r\n\r\n</a>", "<a>\r\r</a>"},
        {"CR LF lines, then a bare LF", "HTTP/1.0 200 OK\r\nX: y\r\n\n<a/>", "<a/>"},
        {"no end of head", "HTTP/1.0 200 OK\r\n<a/>", ""},
        {"no end of bare LF head", "HTTP/1.0 200 OK\n<a/>\n", ""},
        {"nothing", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ServiceReply::Text(ServiceReply::Body(c.reply)), c.text);
    }
}
} // namespace
