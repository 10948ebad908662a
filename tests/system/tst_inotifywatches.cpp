#include "system/files/InotifyWatches.h"
#include "system/files/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Folder
{
    std::string name;
};

struct Event
{
    Folder *owner;
    std::string name;
    uint32_t mask;
};

// The events pending now, with their owners; `lost` tells whether an overflow was reported.
std::vector<Event> drained(InotifyWatches<Folder> &watches, bool *lost = nullptr)
{
    std::vector<Event> events;
    const bool overflow = watches.drain([&](const inotify_event &e) {
        events.push_back({watches.owner(e.wd), e.len ? std::string(e.name) : std::string(), e.mask});
    });
    if (lost)
        *lost = overflow;
    return events;
}

void touch(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot create %s", qPrintable(path));
}

// Watches the folder at `path` for `owner`; the watch descriptor, or -1.
int watchFolder(InotifyWatches<Folder> &watches, const QString &path, Folder *owner)
{
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int wd = watches.addWatch(fd.get());
    if (wd >= 0)
        watches.hold(wd, owner);
    return wd;
}

} // namespace

class InotifyWatchesTest : public QObject
{
    Q_OBJECT

private slots:
    // A watch goes to the open folder, and its events to the folder's owner.
    void eventsReachTheirOwner()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("a")));
        InotifyWatches<Folder> watches(IN_CREATE | IN_ONLYDIR);
        QVERIFY(watches.openQueue());
        Folder a{"a"};
        UniqueFd fd(::open(QFile::encodeName(dir.filePath(QStringLiteral("a"))).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(fd);
        const int wd = watches.addWatch(fd.get());
        // The watch follows the folder, not the path it was opened by.
        QVERIFY(QDir(dir.path()).rename(QStringLiteral("a"), QStringLiteral("b")));
        fd.reset();
        QVERIFY(wd >= 0);
        watches.hold(wd, &a);
        touch(dir.filePath(QStringLiteral("b/new")));
        bool lost = true;
        const auto events = drained(watches, &lost);
        QVERIFY(!lost);
        QCOMPARE(events.size(), 1u);
        QCOMPARE(events[0].owner, &a);
        QCOMPARE(events[0].name, std::string("new"));
        QVERIFY(drained(watches).empty()); // nothing left once drained
    }

    // More events than one read takes are all handed over, by as many reads as needed.
    void aLongQueueIsReadWhole()
    {
        QTemporaryDir dir;
        InotifyWatches<Folder> watches(IN_CREATE);
        QVERIFY(watches.openQueue());
        Folder root{"root"};
        const int wd = watchFolder(watches, dir.path(), &root);
        QVERIFY(wd >= 0);
        // 1,500 events of 64 bytes each: half as much again as a read's 64 KiB.
        const int files = 1500;
        for (int i = 0; i < files; ++i)
            touch(dir.filePath(QStringLiteral("a-file-name-of-forty-characters-%1").arg(i, 7, 10, QLatin1Char('0'))));
        bool lost = true;
        const auto events = drained(watches, &lost);
        QVERIFY(!lost);
        QCOMPARE(int(events.size()), files);
        QCOMPARE(events.back().name, std::string("a-file-name-of-forty-characters-0001499"));
        QVERIFY(drained(watches).empty());
    }

    // The budget counts the watches held; releasing one makes room and removes the
    // kernel's watch, and a new queue holds none.
    void budget()
    {
        QTemporaryDir dir;
        InotifyWatches<Folder> watches(IN_CREATE | IN_ONLYDIR);
        QVERIFY(!watches.hasRoom()); // no queue yet
        QVERIFY(watches.openQueue());
        watches.setLimit(1);
        QVERIFY(watches.hasRoom());
        Folder root{"root"};
        const int wd = watchFolder(watches, dir.path(), &root);
        QVERIFY(wd >= 0);
        QCOMPARE(watches.count(), 1);
        QVERIFY(!watches.hasRoom());

        Folder other{"other"};
        QVERIFY(!watches.release(wd, &other)); // only its owner lets go of a watch
        QCOMPARE(watches.count(), 1);
        QVERIFY(watches.release(wd, &root));
        QCOMPARE(watches.count(), 0);
        QVERIFY(watches.hasRoom());
        const auto events = drained(watches);
        QCOMPARE(events.size(), 1u);
        QVERIFY(events[0].mask & IN_IGNORED); // the kernel's watch is gone too
        QCOMPARE(events[0].owner, nullptr);

        watches.setLimit(-1);
        QVERIFY(watches.hasRoom());
        watches.hold(wd, &root);
        QVERIFY(watches.openQueue());
        QCOMPARE(watches.count(), 0);
        QCOMPARE(watches.owner(wd), nullptr);
    }

    // A test's overflow is reported once, by the next drain, along with what is
    // pending; it outlives a new queue, as the kernel's lost events would.
    void overflow()
    {
        QTemporaryDir dir;
        InotifyWatches<Folder> watches(IN_CREATE | IN_ONLYDIR);
        QVERIFY(watches.openQueue());
        Folder root{"root"};
        QVERIFY(watchFolder(watches, dir.path(), &root) >= 0);
        touch(dir.filePath(QStringLiteral("f")));
        watches.simulateOverflow();
        bool lost = false;
        QCOMPARE(drained(watches, &lost).size(), 1u);
        QVERIFY(lost);
        drained(watches, &lost);
        QVERIFY(!lost);

        watches.simulateOverflow();
        QVERIFY(watches.openQueue());
        drained(watches, &lost);
        QVERIFY(lost);
    }
};

QTEST_GUILESS_MAIN(InotifyWatchesTest)
#include "tst_inotifywatches.moc"
