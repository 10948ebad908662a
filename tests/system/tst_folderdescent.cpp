#include "system/files/FolderStack.h"
#include "system/files/OpenBeneath.h"
#include "system/files/UniqueFd.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

UniqueFd openFolder(const QString &path)
{
    return UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A chain of `depth` folders "d" below `root`, a file "f" of one byte in each.
bool makeChain(const QString &root, int depth)
{
    UniqueFd fd = openFolder(root);
    for (int level = 0; level < depth && fd; ++level) {
        const UniqueFd file(::openat(fd.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (!file || ::write(file.get(), "x", 1) != 1 || ::mkdirat(fd.get(), "d", 0700) != 0)
            return false;
        fd = UniqueFd(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return bool(fd);
}

} // namespace

class TestFolderDescent : public QObject
{
    Q_OBJECT
private slots:
    // Owned descriptors close when their owner lets go, once, and keep errno.
    void uniqueFdOwnsItsDescriptor()
    {
        int raw = -1;
        {
            UniqueFd a(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            raw = a.get();
            QVERIFY(a && isOpen(raw));
            UniqueFd b = std::move(a);
            QVERIFY(!a && b.get() == raw);
            UniqueFd c;
            c = std::move(b);
            QVERIFY(isOpen(raw));
            errno = ENOENT;
            c.reset();
            QCOMPARE(errno, ENOENT);
            QVERIFY(!isOpen(raw));
            c.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            raw = c.get();
            const int released = c.release();
            QVERIFY(!c && isOpen(released));
            c.reset(released);
        }
        QVERIFY(!isOpen(raw));
    }

    void openBeneath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error"); // 0: opens the folder "a/b/c"
        QTest::newRow("down three names") << "a/b/c" << 0;
        QTest::newRow("empty names and dots") << "a//b/./c/" << 0;
        QTest::newRow("a link on the way") << "a/link/c" << ENOTDIR;
        QTest::newRow("a link at the end") << "a/b/clink" << ENOTDIR;
        QTest::newRow("a file on the way") << "a/file/c" << ENOTDIR;
        QTest::newRow("missing") << "a/b/none" << ENOENT;
        QTest::newRow("up and out") << "a/../a/b/c" << EXDEV;
        QTest::newRow("absolute") << "/tmp" << EXDEV;
    }
    void openBeneath()
    {
        QFETCH(QString, path);
        QFETCH(int, error);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + "/a/b/c"));
        QVERIFY(::symlink("b", QFile::encodeName(dir.path() + "/a/link").constData()) == 0);
        QVERIFY(::symlink("c", QFile::encodeName(dir.path() + "/a/b/clink").constData()) == 0);
        QFile file(dir.path() + "/a/file");
        QVERIFY(file.open(QIODevice::WriteOnly));
        const UniqueFd root = openFolder(dir.path());
        struct stat want;
        QVERIFY(::stat(QFile::encodeName(dir.path() + "/a/b/c").constData(), &want) == 0);

        errno = 0;
        const UniqueFd fd = ::openBeneath(root.get(), path.toStdString(), O_RDONLY | O_DIRECTORY);
        if (error) {
            QVERIFY(!fd);
            QCOMPARE(errno, error);
            return;
        }
        QVERIFY(fd);
        struct stat got;
        QVERIFY(::fstat(fd.get(), &got) == 0);
        QCOMPARE(got.st_ino, want.st_ino);
        QVERIFY(::openBeneath(root.get(), std::vector<std::string>{"a", "b", "c"}, O_RDONLY | O_DIRECTORY));
        QVERIFY(::openBeneath(root.get(), "", O_RDONLY | O_DIRECTORY)); // the folder itself
    }

    // A path longer than the kernel takes in one call is walked name by name.
    void openBeneathPastThePathLimit()
    {
        QTemporaryDir dir;
        constexpr int depth = 1200; // 3,600 bytes of "dd/" and more
        {
            UniqueFd fd = openFolder(dir.path());
            for (int level = 0; level < depth && fd; ++level) {
                QVERIFY(::mkdirat(fd.get(), "ddd", 0700) == 0);
                fd = UniqueFd(::openat(fd.get(), "ddd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            }
            QVERIFY(fd);
        }
        std::string path;
        for (int level = 0; level < depth; ++level)
            path += level ? "/ddd" : "ddd";
        QVERIFY(path.size() > PATH_MAX);
        const UniqueFd root = openFolder(dir.path());
        QVERIFY(::openBeneath(root.get(), path, O_RDONLY | O_DIRECTORY));
        // Too deep for QTemporaryDir to remove: brought up a level at a time.
        for (int level = 0; level < depth; ++level) {
            QVERIFY(::renameat(root.get(), "ddd/ddd", root.get(), "up") == 0 || level == depth - 1);
            QVERIFY(::unlinkat(root.get(), "ddd", AT_REMOVEDIR) == 0);
            if (level < depth - 1)
                QVERIFY(::renameat(root.get(), "up", root.get(), "ddd") == 0);
        }
    }

    // A walk of any depth holds at most its bound of folders open and still reads
    // every entry, also on the way back up.
    void folderStackStaysWithinItsBound()
    {
        QTemporaryDir dir;
        constexpr int depth = 300;
        QVERIFY(makeChain(dir.path(), depth));
        FolderStack stack(4);
        UniqueFd root = openFolder(dir.path());
        const auto place = FolderPlace::of(root.get());
        QVERIFY(place && stack.push(std::move(root), {}, *place));
        int files = 0;
        std::size_t mostOpen = 0;
        while (!stack.empty()) {
            mostOpen = std::max(mostOpen, stack.openCount());
            QVERIFY(!stack.lost());
            const auto entry = stack.next();
            if (!entry) {
                stack.pop();
                continue;
            }
            const DirectoryReader::Kind kind = stack.kindOf(*entry);
            if (kind.what == DirectoryReader::Kind::File) {
                ++files;
                continue;
            }
            UniqueFd child(stack.openFolder(entry->name));
            QVERIFY(child);
            const auto childPlace = FolderPlace::of(child.get());
            QVERIFY(childPlace && stack.push(std::move(child), entry->name, *childPlace));
        }
        QCOMPARE(files, depth);
        QVERIFY2(mostOpen <= 4, QByteArray::number(qulonglong(mostOpen)).constData());
    }

    // A folder closed on the way down and swapped for another meanwhile is not taken
    // for the one that was left.
    void folderStackNoticesASwappedFolder()
    {
        QTemporaryDir dir;
        QVERIFY(makeChain(dir.path(), 12));
        FolderStack stack(3);
        UniqueFd fd = openFolder(dir.path());
        auto place = FolderPlace::of(fd.get());
        QVERIFY(place && stack.push(std::move(fd), {}, *place));
        for (int level = 0; level < 10; ++level) {
            UniqueFd child(stack.openFolder("d"));
            place = child ? FolderPlace::of(child.get()) : std::nullopt;
            QVERIFY(place && stack.push(std::move(child), "d", *place));
        }
        QVERIFY(stack.openCount() <= 3);
        // The folder at the third level goes, and a copy of its way down takes its name.
        const QString third = dir.path() + "/d/d/d";
        QVERIFY(QFile::rename(third, dir.path() + "/moved"));
        QVERIFY(QDir().mkpath(third + "/d/d/d/d/d/d/d"));
        stack.pop(); // back to the ninth level, which is open still
        QVERIFY(!stack.lost());
        while (stack.size() > 4 && !stack.lost())
            stack.pop();
        QVERIFY(stack.lost());
        QVERIFY(!stack.next());
        QCOMPARE(stack.fd(), -1);
    }
};

TAMBREL_TEST_MAIN(TestFolderDescent, QCoreApplication)
#include "tst_folderdescent.moc"
