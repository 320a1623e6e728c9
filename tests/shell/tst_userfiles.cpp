// The one rule of the files the program opens by name (common/userfiles): what it accepts and what it refuses, in
// which words and with which errno, for a file of the user's own and for one of whoever's.
#include "plantedfiles.h"
#include "testmain.h"
#include "userfiles.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

using userfiles::FileMode;
using userfiles::Owner;
using userfiles::Refusal;

namespace {

// What a row puts at the name it opens.
enum class AtTheName {
    RegularFile,
    LinkToOwnFile,
    Fifo,
    Folder,
    DeviceNode, // /dev/null itself
    LinkToDevice,
    Socket,
    LinkToNothing,
    LinkToOthersFile,
    EmptyName,
    Nothing,
    RegularFileWhoseCheckFails, // fstat fails on the opened descriptor (EIO)
};

// The fstat of a disk that fails.
int failingFstat(int, struct stat*)
{
    errno = EIO;
    return -1;
}

// Puts the seam's fstat in place for a scope.
class FailingChecks
{
public:
    explicit FailingChecks(bool failing)
    {
        if (failing)
            userfiles::setFstatFunction(&failingFstat);
    }
    ~FailingChecks() { userfiles::setFstatFunction(nullptr); }
    FailingChecks(const FailingChecks&) = delete;
    FailingChecks& operator=(const FailingChecks&) = delete;
};

bool bindSocket(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(native.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

} // namespace

Q_DECLARE_METATYPE(AtTheName)
Q_DECLARE_METATYPE(FileMode)
Q_DECLARE_METATYPE(Owner)
Q_DECLARE_METATYPE(Refusal)

class TestUserFiles : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_folder;

    QString path(const QString& name) const { return m_folder->filePath(name); }

    // Puts `what` at "placed" in the test's folder; returns the name to open, and in `target` what a link there
    // leads to.
    QString place(AtTheName what, QString* target)
    {
        const QString placed = path(QStringLiteral("placed"));
        const QString elsewhere = path(QStringLiteral("elsewhere"));
        switch (what) {
        case AtTheName::RegularFile:
        case AtTheName::RegularFileWhoseCheckFails:
            planted::writeFile(placed, "the file's bytes");
            break;
        case AtTheName::LinkToOwnFile:
            *target = planted::plantFile(Planted::LinkToOwn, placed, elsewhere, "the file's bytes");
            break;
        case AtTheName::Fifo:
            planted::plantFile(Planted::Fifo, placed, elsewhere);
            break;
        case AtTheName::Folder:
            QDir().mkpath(placed);
            break;
        case AtTheName::DeviceNode:
            return QStringLiteral("/dev/null");
        case AtTheName::LinkToDevice:
            *target = planted::plantFile(Planted::LinkToDevice, placed, elsewhere);
            break;
        case AtTheName::Socket:
            if (!bindSocket(placed))
                return QString();
            break;
        case AtTheName::LinkToNothing:
            *target = planted::plantFile(Planted::LinkToNothing, placed, elsewhere);
            break;
        case AtTheName::LinkToOthersFile:
            *target = planted::plantFile(Planted::LinkToOthers, placed, elsewhere, "another user's bytes");
            break;
        case AtTheName::EmptyName:
            return QString();
        case AtTheName::Nothing:
            break;
        }
        return placed;
    }

private slots:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

    void cleanup() { m_folder.reset(); }

    void theRule_data()
    {
        QTest::addColumn<AtTheName>("what");
        QTest::addColumn<FileMode>("mode");
        QTest::addColumn<Owner>("owner");
        QTest::addColumn<Refusal>("refusal");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("error");

        const QString fifo = QStringLiteral("it is a FIFO, not a regular file");
        const QString device = QStringLiteral("it is a character device, not a regular file");
        const QString nowhere = QStringLiteral("it is a symbolic link that leads nowhere");
        const QString others = QStringLiteral("it belongs to another user");
        const QString failing = QString::fromLocal8Bit(std::strerror(EIO));
        for (const Owner owner : {Owner::User, Owner::Anyone}) {
            const char* whose = owner == Owner::User ? "own" : "anyone's";
            const auto row = [whose](const char* name) -> QTestData& {
                return QTest::addRow("%s, %s", whose, name);
            };
            row("regular file") << AtTheName::RegularFile << FileMode::Read << owner << Refusal::None << QString() << 0;
            row("link to the user's own file")
                << AtTheName::LinkToOwnFile << FileMode::Read << owner << Refusal::None << QString() << 0;
            row("FIFO") << AtTheName::Fifo << FileMode::Read << owner << Refusal::NotRegular << fifo << EINVAL;
            row("FIFO, appending") << AtTheName::Fifo << FileMode::Append << owner << Refusal::NotRegular << fifo
                                   << EINVAL;
            row("folder") << AtTheName::Folder << FileMode::Read << owner << Refusal::Folder
                          << QStringLiteral("it is a folder, not a regular file") << EISDIR;
            row("device node") << AtTheName::DeviceNode << FileMode::Read << owner << Refusal::NotRegular << device
                               << EINVAL;
            row("link to a device node, appending")
                << AtTheName::LinkToDevice << FileMode::AppendExisting << owner << Refusal::NotRegular << device
                << EINVAL;
            row("socket") << AtTheName::Socket << FileMode::Read << owner << Refusal::NotRegular
                          << QStringLiteral("it is a socket, not a regular file") << EINVAL;
            row("link to nothing") << AtTheName::LinkToNothing << FileMode::Read << owner << Refusal::LeadsNowhere
                                   << nowhere << ENOENT;
            // Nothing is made at the far end of a link.
            row("link to nothing, appending") << AtTheName::LinkToNothing << FileMode::Append << owner
                                              << Refusal::LeadsNowhere << nowhere << ENOENT;
            row("link to another user's file")
                << AtTheName::LinkToOthersFile << FileMode::Read << owner
                << (owner == Owner::User ? Refusal::OthersFile : Refusal::None)
                << (owner == Owner::User ? others : QString()) << (owner == Owner::User ? EPERM : 0);
            row("empty name") << AtTheName::EmptyName << FileMode::Read << owner << Refusal::Missing << QString()
                              << ENOENT;
            row("empty name, creating") << AtTheName::EmptyName << FileMode::Append << owner << Refusal::Failed
                                        << QStringLiteral("no file is named") << ENOENT;
            row("missing file") << AtTheName::Nothing << FileMode::Read << owner << Refusal::Missing << QString()
                                << ENOENT;
            row("missing file, appending to what exists")
                << AtTheName::Nothing << FileMode::AppendExisting << owner << Refusal::Missing << QString() << ENOENT;
            row("missing file, created") << AtTheName::Nothing << FileMode::Append << owner << Refusal::None
                                         << QString() << 0;
            row("failing fstat") << AtTheName::RegularFileWhoseCheckFails << FileMode::Read << owner
                                 << Refusal::Failed << failing << EIO;
        }
    }

    // What the rule opens is a regular file, checked on its descriptor; what it refuses is told in the rule's words
    // and errno, never waited on, and left as it was.
    void theRule()
    {
        QFETCH(AtTheName, what);
        QFETCH(FileMode, mode);
        QFETCH(Owner, owner);
        QFETCH(Refusal, refusal);
        QFETCH(QString, reason);
        QFETCH(int, error);
        QString target;
        const QString name = place(what, &target);
        if (what == AtTheName::Socket && name.isEmpty())
            QSKIP("no socket can be bound in the test's folder");
        if (what == AtTheName::LinkToOthersFile && !QFileInfo(target).isFile())
            QSKIP("no file of another user: not root, and /etc/hostname is missing");

        userfiles::OpenedFile opened;
        {
            const FailingChecks checks(what == AtTheName::RegularFileWhoseCheckFails);
            errno = EBADF; // what an earlier call left: never taken for the rule's own
            opened = userfiles::openFile(name, mode, owner);
        }
        QCOMPARE(opened.refusal, refusal);
        QCOMPARE(opened.reason, reason);
        QCOMPARE(opened.error, error);
        QCOMPARE(opened.fd >= 0, refusal == Refusal::None);
        if (opened.fd >= 0) {
            struct stat info {};
            QCOMPARE(::fstat(opened.fd, &info), 0);
            QVERIFY(S_ISREG(info.st_mode));
            QCOMPARE(opened.size, qint64(info.st_size));
            QCOMPARE(opened.inode, quint64(info.st_ino));
            QCOMPARE(::fcntl(opened.fd, F_GETFL) & O_NONBLOCK, 0);
            QVERIFY(::fcntl(opened.fd, F_GETFD) & FD_CLOEXEC);
            ::close(opened.fd);
            if (what == AtTheName::Nothing)
                QCOMPARE(planted::followedBits(name), 0600u);
        }

        // Left as it was.
        if (what == AtTheName::Fifo)
            QVERIFY(planted::isFifo(name));
        if (what == AtTheName::LinkToNothing)
            QVERIFY(!QFileInfo::exists(target));
        if (what == AtTheName::Nothing && refusal != Refusal::None)
            QVERIFY(!QFileInfo::exists(name));

        // The descriptor form says the same, errno included.
        if (owner == Owner::User && what != AtTheName::RegularFileWhoseCheckFails) {
            QString words = QStringLiteral("stale");
            errno = EBADF;
            const int fd = userfiles::openOwnFile(name, mode, userfiles::Privacy::Keep, &words);
            const int set = errno;
            QCOMPARE(fd >= 0, refusal == Refusal::None);
            if (fd >= 0)
                ::close(fd);
            else
                QCOMPARE(set, error);
            QCOMPARE(words, reason);
        }
    }

    // What is plainly no regular file by its name is refused before it is opened: opening a device may do something.
    // A FIFO shows it: its reader sees a hang-up once a writer has opened it and gone.
    void noOpenOfWhatIsNoRegularFile()
    {
        const QString fifo = path(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        const userfiles::OpenedFile opened = userfiles::openFile(fifo, FileMode::Append, Owner::User);
        pollfd watched{reader, POLLIN, 0};
        const int ready = ::poll(&watched, 1, 0);
        ::close(reader);
        QCOMPARE(opened.refusal, Refusal::NotRegular);
        QCOMPARE(ready, 0);
    }

    // The one write loop goes on after a write that took part of its bytes. A pipe takes what fits and waits for room;
    // a signal that comes while it waits ends that write with what it took. Every byte arrives, in order, and the
    // loop tells them all written.
    void writeAllGoesOnAfterAShortWrite()
    {
        int ends[2];
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        const auto closeEnds = qScopeGuard([&ends] {
            for (const int end : ends) {
                if (end >= 0)
                    ::close(end);
            }
        });
        const int room = ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        QVERIFY(room > 0);
        // Without SA_RESTART: the writer's wait for room ends, and the write returns what it took.
        struct sigaction interrupt {};
        interrupt.sa_handler = [](int) {};
        sigemptyset(&interrupt.sa_mask);
        struct sigaction previous {};
        QCOMPARE(::sigaction(SIGUSR1, &interrupt, &previous), 0);
        const auto restore = qScopeGuard([&previous] { ::sigaction(SIGUSR1, &previous, nullptr); });

        QByteArray sent(4 * room, Qt::Uninitialized);
        for (int index = 0; index < sent.size(); ++index)
            sent[index] = char('a' + index % 23);
        bool complete = false;
        qint64 written = -1;
        std::thread writer([&] {
            complete = userfiles::writeAll(ends[1], sent.constData(), sent.size(), &written);
            ::close(std::exchange(ends[1], -1));
        });
        // The pipe is full: the first write has taken `room` bytes and waits for more room.
        const bool full = norvatest::waitFor([&ends, room] {
            int queued = 0;
            return ::ioctl(ends[0], FIONREAD, &queued) == 0 && queued == room;
        });
        const int signalled = full ? ::pthread_kill(writer.native_handle(), SIGUSR1) : -1;
        QByteArray received;
        char buffer[1024];
        for (;;) {
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            received.append(buffer, got);
        }
        writer.join();
        QVERIFY(full);
        QCOMPARE(signalled, 0);
        QVERIFY(complete);
        QCOMPARE(written, qint64(sent.size()));
        QCOMPARE(received.size(), sent.size());
        QCOMPARE(received, sent);
    }
};

NORVA_TEST_GUILESS_MAIN(TestUserFiles)
#include "tst_userfiles.moc"
