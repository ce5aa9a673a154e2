#include "reception/shared/UnsyncedFolders.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A marked folder that was removed from outside took its names with it: the next sync makes it
// again (with the folder above it, when that went too) and clears its mark, so that what waits on
// the marks goes on. One that cannot be made again keeps its mark and names the reason until it can.
TEST(UnsyncedFolders, AMarkedFolderRemovedFromOutsideIsMadeAgainAndItsMarkCleared) {
    const struct {
        const char *name;
        QString marked;
        QString removed;
        bool fileInTheWay;
    } cases[] = {
        {"the folder", "t1/Clients", "t1/Clients", false},
        {"the folder and the one above it", "t2/ZIP", "t2", false},
        {"a file where the folder above was", "t3/ZIP", "t3", true},
    };
    for (const auto &c : cases) {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString marked = root.filePath(c.marked);
        const QString removed = root.filePath(c.removed);
        ASSERT_TRUE(QDir().mkpath(marked));
        UnsyncedFolders folders;
        folders.Mark(marked);
        ASSERT_TRUE(QDir(removed).removeRecursively());
        if (c.fileInTheWay) {
            QFile file(removed);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            EXPECT_EQ(folders.Sync(), "cannot sync " + marked + ": Not a directory") << c.name;
            EXPECT_EQ(folders.Sync(), "cannot sync " + marked + ": Not a directory") << c.name;
            ASSERT_TRUE(QFile::remove(removed));
        }
        EXPECT_EQ(folders.Sync(), QString()) << c.name;
        EXPECT_TRUE(QFileInfo(marked).isDir()) << c.name;
        EXPECT_EQ(folders.Sync(), QString()) << c.name;
    }
}
