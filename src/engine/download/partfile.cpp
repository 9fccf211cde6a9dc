/*
 * Opens, creates, measures and removes a stream's part file, and decides whether the file found
 * under a name is the one recorded in StreamResume. Two platform branches supply the same small
 * helpers, so the PartFile functions are written once on top of them. Control starts in open(),
 * which sets partMtimeMs to -1 to mark the file as being written; stamp() or stampClosed() later
 * records it at rest. Until one of them runs, a later open() keeps only the bytes of the last
 * record. The state lives in the caller's StreamResume; nothing is kept here between calls.
 */
#include "download/partfile.h"

#include "download/enginelog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// `regular` starts false, so an Info that was never filled cannot pass matches().
struct Info
{
    bool regular = false;
    QString id;
    qint64 size = 0;
    qint64 mtimeMs = 0;
};

// Steers open(): Missing on the recorded file allows a new one under the same name, Exists and
// NotPlain lead to another name, Other ends the call with an error.
enum class OpenError { None, Exists, Missing, NotPlain, Other };

#ifdef Q_OS_WIN
// Whole milliseconds, the rest dropped: 12345678 ticks give 1234. The POSIX branch counts from
// 1970 instead; matches() tests times for equality, so the starting point does not matter within
// one platform.
qint64 msOf(const FILETIME &t)
{
    const qint64 ticks = (qint64(t.dwHighDateTime) << 32) | t.dwLowDateTime;   // 100 ns since 1601
    return ticks / 10000;
}

bool infoOfHandle(HANDLE h, Info *info)
{
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(h, &fi))
        return false;
    info->regular = !(fi.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
    // Volume serial and 64-bit file index together: volume 7 with index high 1 and low 5 gives
    // "7:4294967301". The index alone could repeat on another volume.
    info->id = QStringLiteral("%1:%2").arg(fi.dwVolumeSerialNumber).arg((quint64(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow);
    info->size = (qint64(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
    info->mtimeMs = msOf(fi.ftLastWriteTime);
    return true;
}

bool infoOf(int fd, Info *info)
{
    return infoOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), info);
}

// A link or junction is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT), never followed.
int openPlain(const QString &path, bool create, OpenError *error)
{
    // CREATE_NEW fails when the name exists, so an existing file is never truncated. The share
    // flags let others read, write, rename or delete the file while it is open here.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                 GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, create ? CREATE_NEW : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        *error = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? OpenError::Exists
               : e == ERROR_FILE_NOT_FOUND                           ? OpenError::Missing
                                                                     : OpenError::Other;
        return -1;
    }
    Info info;
    // Checked on the open handle, not the path, so what is judged is what will be written even if
    // the name is changed meanwhile.
    if (!infoOfHandle(h, &info) || !info.regular) {
        CloseHandle(h);
        *error = OpenError::NotPlain;
        return -1;
    }
    // On success the descriptor owns the handle, and closing it closes both; on failure the handle
    // is still ours to close. _O_BINARY stops newline translation, which would make written bytes
    // differ from counted ones.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        *error = OpenError::Other;
    }
    return fd;
}

bool infoAt(const QString &path, Info *info, bool *missing)
{
    // Access 0 asks for attributes only, not for the contents. FILE_FLAG_BACKUP_SEMANTICS lets a
    // directory be opened too, so it is reported as not regular instead of failing here.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        *missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
        return false;
    }
    const bool ok = infoOfHandle(h, info);
    CloseHandle(h);
    // When the query fails, `missing` keeps the caller's value; the callers set it to false first.
    return ok;
}

void closeFd(int fd)
{
    _close(fd);
}

bool cutTo(int fd, qint64 size)
{
    return _chsize_s(fd, size) == 0;
}
#else
void fill(const struct stat &st, Info *info)
{
    info->regular = S_ISREG(st.st_mode);
    info->id = QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
    info->size = st.st_size;
    // Nanoseconds are cut to whole milliseconds: 5 s and 250999999 ns give 5250.
    info->mtimeMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool infoOf(int fd, Info *info)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    fill(st, info);
    return true;
}

// O_NOFOLLOW: a link in the file's place is refused, not followed; O_NONBLOCK: a FIFO
// there cannot hold the open.
int openPlain(const QString &path, bool create, OpenError *error)
{
    const QByteArray name = QFile::encodeName(path);
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // With O_EXCL the check for the name and the creation are one step; an existing name, even a
    // dangling link, gives EEXIST.
    if (create)
        flags |= O_CREAT | O_EXCL;
    const int fd = ::open(name.constData(), flags, 0666);
    if (fd < 0) {
        *error = errno == EEXIST ? OpenError::Exists
               : errno == ENOENT ? OpenError::Missing
               : errno == ELOOP || errno == ENXIO || errno == EISDIR ? OpenError::NotPlain
                                                                       : OpenError::Other;
        return -1;
    }
    Info info;
    if (!infoOf(fd, &info) || !info.regular) {
        ::close(fd);
        *error = OpenError::NotPlain;
        return -1;
    }
    // Regular files ignore O_NONBLOCK; cleared all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool infoAt(const QString &path, Info *info, bool *missing)
{
    struct stat st;
    // lstat describes a link itself, so a link in the file's place shows as not regular.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        *missing = errno == ENOENT;
        return false;
    }
    fill(st, info);
    return true;
}

void closeFd(int fd)
{
    ::close(fd);
}

bool cutTo(int fd, qint64 size)
{
    return ::ftruncate(fd, size) == 0;
}
#endif

// The file opened is the recorded one: same identity; at rest also the same size and time,
// while written at least the bytes recorded.
bool matches(const Info &info, const StreamResume &state)
{
    if (!info.regular || state.fileId.isEmpty() || info.id != state.fileId || state.partSize < 0)
        return false;
    // A time of 0 or more means at rest, so size and time must both agree. With -1 and a recorded
    // size of 1000, a file of 1500 bytes passes and one of 900 does not.
    if (state.partMtimeMs >= 0)
        return info.size == state.partSize && info.mtimeMs == state.partMtimeMs;
    return info.size >= state.partSize;
}

void record(const Info &info, StreamResume *state)
{
    state->fileId = info.id;
    state->partSize = info.size;
    state->partMtimeMs = info.mtimeMs;
}
} // namespace

namespace PartFile {

Opened open(StreamResume *state, const std::function<QString()> &newName)
{
    Opened out;
    // Each pass tries one name. A refused recorded file uses up the first pass, which leaves four
    // for names from `newName`.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (state->partPath.isEmpty()) {
            if (!newName) {
                out.error = QStringLiteral("no name for the part file");
                return out;
            }
            *state = StreamResume{newName()};
        }
        const QString path = state->partPath;
        // The result is not looked at: a folder that could not be made shows up as a failed open
        // or create below.
        QDir().mkpath(QFileInfo(path).absolutePath());
        OpenError error = OpenError::None;
        if (!state->fileId.isEmpty()) {
            const int fd = openPlain(path, false, &error);
            if (fd >= 0) {
                Info info;
                if (infoOf(fd, &info) && matches(info, *state)) {
                    // Bytes past the record were written after it (the program ended mid-way):
                    // only the recorded ones count.
                    if (info.size > state->partSize && !cutTo(fd, state->partSize)) {
                        closeFd(fd);
                        out.error = QStringLiteral("cannot cut %1 to %2 bytes").arg(path).arg(state->partSize);
                        return out;
                    }
                    out.fd = fd;
                    out.size = state->partSize;
                    state->partMtimeMs = -1;   // being written from now on
                    return out;
                }
                closeFd(fd);
                error = OpenError::NotPlain;
            }
            if (error == OpenError::Missing) {
                *state = StreamResume{path};   // gone: the stream starts again under its name
            } else if (error == OpenError::Exists || error == OpenError::NotPlain) {
                qCInfo(lcEngine).noquote() << "part file is not the one this program left there, left alone:" << path;
                *state = StreamResume{};
                continue;
            } else {
                // `state` is left as it was, so the record survives for a later try.
                out.error = QStringLiteral("cannot open %1").arg(path);
                return out;
            }
        }
        // Reached with no recorded identity, or after the recorded file was found missing.
        // Creation is exclusive, so a file that appeared in between is not taken over.
        const int fd = openPlain(path, true, &error);
        if (fd >= 0) {
            *state = StreamResume{path};
            Info info;
            infoOf(fd, &info);
            // Records size 0. If the program ends before a stamp, the next open() therefore cuts
            // the file back to nothing and starts over.
            record(info, state);
            state->partMtimeMs = -1;
            out.fd = fd;
            out.size = 0;
            return out;
        }
        if (error == OpenError::Exists || error == OpenError::NotPlain) {
            qCInfo(lcEngine).noquote() << "the part file's name is taken, left alone:" << path;
            *state = StreamResume{};
            continue;
        }
        out.error = QStringLiteral("cannot create %1").arg(path);
        return out;
    }
    out.error = QStringLiteral("no free name for the part file");
    return out;
}

void closeDescriptor(int fd)
{
    // Accepts the -1 of a failed Opened, so callers need not check first.
    if (fd >= 0)
        closeFd(fd);
}

bool stamp(int fd, StreamResume *state)
{
    Info info;
    if (fd < 0 || !infoOf(fd, &info))
        return false;
    // Sets a real modification time in place of -1, which turns the record from "being written" to
    // "at rest".
    record(info, state);
    return true;
}

bool stampClosed(StreamResume *state)
{
    Info info;
    bool missing = false;
    // Only the identity is compared, since size and time are the values about to be refreshed.
    if (state->partPath.isEmpty() || !infoAt(state->partPath, &info, &missing) || !info.regular || info.id != state->fileId)
        return false;
    record(info, state);
    return true;
}

bool isContinuable(const StreamResume &state)
{
    Info info;
    bool missing = false;
    // A record still marked as being written passes here when the file is long enough, but fails
    // in isRecorded().
    return !state.partPath.isEmpty() && infoAt(state.partPath, &info, &missing) && matches(info, state);
}

bool isRecorded(const StreamResume &state)
{
    Info info;
    bool missing = false;
    return !state.partPath.isEmpty() && state.partMtimeMs >= 0 && infoAt(state.partPath, &info, &missing)
        && matches(info, state);
}

bool removeRecorded(const StreamResume &state)
{
    if (state.partPath.isEmpty())
        return true;
    Info info;
    bool missing = false;
    if (!infoAt(state.partPath, &info, &missing))
        return missing;
    // Size and time are not compared, so a recorded file that has grown since is still removed. An
    // empty recorded identity matches nothing and removes nothing.
    if (!info.regular || state.fileId.isEmpty() || info.id != state.fileId)
        return false;
    return QFile::remove(state.partPath);
}

} // namespace PartFile
