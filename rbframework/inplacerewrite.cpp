#include "inplacerewrite.h"

#include "filedescriptor.h"
#include "regularfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace rb::regularfile
{

namespace
{

// The old content put back after a write that failed.
bool restoreContent(int fd, const QByteArray &old)
{
    return writeWhole(fd, old) && ::ftruncate(fd, off_t(old.size())) == 0 && ::fsync(fd) == 0;
}

} // namespace

std::optional<FileError> rewriteInPlace(const QByteArray &path, const QByteArray &bytes)
{
    const FileDescriptor file(open(path, O_RDWR));
    if (file.get() < 0)
        return FileError{"open the file for writing", errno};
    if (!lockBriefly(file.get(), LOCK_EX))
        return FileError{"wait for others reading or writing the file", errno};
    const std::optional<QByteArray> old = readWhole(file.get());
    if (!old)
        return FileError{"read the old content", errno};

    // The room reserved beyond the file's end does not show in its length: a rewrite stopped before
    // its write leaves the old content alone. A file system that reserves no room goes on without,
    // and a write that fails there puts the old content back as anywhere.
    if (!bytes.isEmpty() && ::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) != 0 &&
        errno != EOPNOTSUPP)
        return FileError{"secure the space for the new content", errno};
    if (!writeWhole(file.get(), bytes) || ::ftruncate(file.get(), off_t(bytes.size())) != 0 ||
        ::fsync(file.get()) != 0) {
        const int error = errno;
        if (!restoreContent(file.get(), *old))
            return FileError{"put the old content back after a failed write", errno};
        return FileError{"write the new content", error};
    }
    return std::nullopt;
}

} // namespace rb::regularfile
