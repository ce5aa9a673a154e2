#include "core/PartLink.h"
#include "core/PortListener.h"

#include <QList>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A part whose interface is its second base, so that the link must keep the adjusted pointer.
class RecordingListener : public QObject, public PortListener {
public:
    void ListenOnPort(quint16 port) override { ports.append(port); }

    QList<quint16> ports;
};

} // namespace

// Empty until the part is attached, then the part through its interface and as a QObject, and
// empty again once the part is deleted, so that a call after that goes nowhere.
TEST(PartLink, ReachesTheAttachedPartOnlyWhileItLives) {
    PartLink<PortListener> link;
    EXPECT_EQ(link.Get(), nullptr);
    EXPECT_EQ(link.Object(), nullptr);

    auto part = std::make_unique<RecordingListener>();
    link.Attach(part.get());
    EXPECT_EQ(link.Get(), static_cast<PortListener *>(part.get()));
    EXPECT_EQ(link.Object(), part.get());
    link->ListenOnPort(4000);
    EXPECT_EQ(part->ports, QList<quint16>{4000});

    part.reset();
    EXPECT_EQ(link.Get(), nullptr);
    EXPECT_EQ(link.Object(), nullptr);
}
