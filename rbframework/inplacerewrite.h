#pragma once
// A file's content rewritten in the file itself, where no new file can take its place. Not in one
// step: the room for the new content is reserved without making the file longer, the new content
// goes over the old in one write, and the file is then cut to its length. So a rewrite stopped
// before its write leaves the old content, and one stopped after it the new content at the file's
// start (followed, until the cut, by the end of a longer old content); never a byte that was not
// written. A write that fails puts the old content back. The rewrite holds the file's lock: readers
// that take it (FolderItem::OpenAsTextFile) read the file before or after a rewrite, unless one
// keeps the lock longer than about a second, which the others then stop waiting for. Readers that
// take no lock may find part of each.

#include "fileerror.h"

#include <QByteArray>
#include <optional>

namespace rb::regularfile
{

// Puts the bytes in the place of the content of the regular file at the path (links followed). An
// error leaves the file's content as it was, unless putting the old content back failed too, which
// the error then says.
[[nodiscard]] std::optional<FileError> rewriteInPlace(const QByteArray &path, const QByteArray &bytes);

} // namespace rb::regularfile
