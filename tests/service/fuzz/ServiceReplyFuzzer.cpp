// libFuzzer target for what the central service sends back: the input is the whole HTTP reply.
// It is parsed as the central-service thread does and, when it is well-formed XML that is not an
// error reply, handed to the reply handlers of a fresh server state, which must take any document
// without failing and finish the command exactly when the reply's status is "successful".
#include "core/PartLink.h"
#include "core/PortListener.h"
#include "core/ServerState.h"
#include "core/Text.h"
#include "service/QVAPIServerThread.h"
#include "service/ServiceReply.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Every job or client read from the reply is stored under its own id.
template <typename Item, typename Id> bool KeyedByTheirIds(const CaseInsensitiveMap<Item> &stack, Id id) {
    for (const QString &key : stack.Keys()) {
        const Item item = stack.Value(key);
        if (!item || !SameText((*item).*id, key))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    ServiceReply::Parsed parsed =
        ServiceReply::Parse(QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(size)));
    Require(parsed.error.isEmpty() != parsed.document.isNull());
    if (!parsed.error.isEmpty())
        return 0;
    const QDomElement root = parsed.document.documentElement();
    const QString status = root.attribute(QStringLiteral("status"));
    if (SameText(status, QStringLiteral("error")))
        return 0;

    ServerState state;
    PartLink<PortListener> noListener;
    QVAPIServerThread thread(state, noListener);
    thread.QVAPIXML = std::move(parsed.document);
    Require(thread.Event_GotXMLDoc(thread.QVAPIXML) == SameText(status, QStringLiteral("successful")));
    Require(KeyedByTheirIds(state.jobStack, &Job::juuid) &&
            KeyedByTheirIds(state.historyStack, &Job::juuid) &&
            KeyedByTheirIds(state.clientStack, &Client::cuuid));
    return 0;
}
