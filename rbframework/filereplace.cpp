#include "filereplace.h"

#include "filedescriptor.h"
#include "fileidentity.h"
#include "inplacerewrite.h"
#include "regularfile.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rb::regularfile
{

namespace
{

// Whether names can only be added to the folder (chattr +a): a new file made there could neither
// take the old one's place nor be removed again.
bool takesNewNamesOnly(int folder)
{
    int flags = 0;
    return ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// A name in the folder, removed again when this ends unless it has taken the file's place.
class SideName
{
  public:
    SideName(int folder, QByteArray name) : folder_(folder), name_(std::move(name)) {}
    ~SideName()
    {
        if (!name_.isEmpty())
            ::unlinkat(folder_, name_.constData(), 0);
    }
    SideName(const SideName &) = delete;
    SideName &operator=(const SideName &) = delete;
    void tookThePlace() { name_.clear(); }

  private:
    int folder_;
    QByteArray name_;
};

// A new file in the folder that no one sees before it is linked in (O_TMPFILE). Where the file
// system makes no unnamed files, the new file is made under the side name at once (`named`).
int makeNewFile(int folder, const QByteArray &side, mode_t mode, bool &named)
{
    const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    named = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR);
    if (!named)
        return fd;
    return ::openat(folder, side.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool linkIn(int file, int folder, const QByteArray &name)
{
    const QByteArray open = "/proc/self/fd/" + QByteArray::number(file);
    return ::linkat(AT_FDCWD, open.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}

// Puts a new file with the bytes in the place of the name in the folder. Where a file is there (of
// the given status, at the given path), the new one takes its identity and then its place in one
// step. Where there is none yet, the new file is linked in under the name once it is whole, with no
// rename, which a folder that takes new names only accepts too.
std::optional<FileError> putNewFile(int folder, const QByteArray &name, const QByteArray &bytes,
                                    const LinkEnd &old)
{
    // The new file goes in under this name just before it takes the old one's place; a save cut
    // short between the two steps leaves it behind, and the next save removes it.
    const QByteArray side = '.' + name + ".saving";
    ::unlinkat(folder, side.constData(), 0);

    bool named = false;
    const FileDescriptor file(makeNewFile(folder, side, old.status ? 0600 : 0666, named));
    if (file.get() < 0)
        return FileError{"make the new file", errno};
    std::optional<SideName> sideName;
    if (named)
        sideName.emplace(folder, side);
    if (old.status) {
        if (std::optional<FileError> failed = carryIdentity(old.path, *old.status, file.get()))
            return failed;
    }
    if (!writeWhole(file.get(), bytes) || ::fsync(file.get()) != 0)
        return FileError{"write the new file", errno};
    if (!named && !old.status) {
        if (!linkIn(file.get(), folder, name))
            return FileError{"link the new file in", errno};
        return std::nullopt;
    }
    if (!named) {
        if (!linkIn(file.get(), folder, side))
            return FileError{"link the new file in", errno};
        sideName.emplace(folder, side);
    }
    if (::renameat(folder, side.constData(), folder, name.constData()) != 0)
        return FileError{"put the new file in the old one's place", errno};
    sideName->tookThePlace();
    return std::nullopt;
}

} // namespace

std::optional<FileError> replace(const QByteArray &path, const QByteArray &bytes)
{
    std::optional<LinkEnd> target = linkEnd(path);
    if (!target)
        return FileError{"follow the links to the file", errno};
    const FileError notAFile{"something other than a regular file is in the file's place", 0};
    if (target->status && !S_ISREG(target->status->st_mode))
        return notAFile;
    const qsizetype slash = target->path.lastIndexOf('/');
    const QByteArray folderPath = slash < 0 ? "." : slash == 0 ? "/" : target->path.left(slash);
    const QByteArray name = target->path.mid(slash + 1);

    const FileDescriptor folder(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        if (target->status)
            return rewriteInPlace(target->path, bytes);
        return FileError{"open the folder", errno};
    }
    // While it is held, no other copy of the program saves in the folder: the way to save is chosen
    // on what is there now, and the side name is this save's alone. The system ends the lock with
    // the process, however it ends; another holder is waited for only briefly, so that a copy that
    // stopped mid-save (or any process keeping the lock) never stops this one for long. Where the
    // file system keeps no locks, saves go on without.
    if (!lockBriefly(folder.get(), LOCK_EX))
        return FileError{"wait for another save in the folder", errno};
    struct stat status;
    if (::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        target->status = status;
    else if (errno == ENOENT)
        target->status.reset();
    else
        return FileError{"look at the file", errno};

    if (!target->status)
        return putNewFile(folder.get(), name, bytes, *target);
    if (!S_ISREG(target->status->st_mode))
        return notAFile;
    // A new file would leave the old content to the file's other names. No name at all: the file
    // was being replaced as it was looked at, by a program that takes no lock.
    if (target->status->st_nlink <= 1 && !takesNewNamesOnly(folder.get()) &&
        !putNewFile(folder.get(), name, bytes, *target))
        return std::nullopt;
    return rewriteInPlace(target->path, bytes);
}

} // namespace rb::regularfile
