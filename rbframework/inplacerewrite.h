#pragma once
// A file's content rewritten in the file itself, where no new file can take its place. Not in one
// step: the room for the new content is reserved without making the file longer, the new content
// goes over the old in one write, and the file is then cut to its length. So a rewrite stopped
// before its write leaves the old content, and one stopped after it the new content at the file's
// start (followed, until the cut, by the end of a longer old content); never a byte that was not
// written. A write that fails puts the old content back. Readers that lock the file for reading
// (FolderItem::OpenAsTextFile) read it before or after a rewrite, never during one; others may find
// part of each.

#include "fileerror.h"

#include <QByteArray>
#include <optional>

namespace rb::regularfile
{

// Puts the bytes in the place of the content of the regular file at the path (links followed). An
// error leaves the file's content as it was.
[[nodiscard]] std::optional<FileError> rewriteInPlace(const QByteArray &path, const QByteArray &bytes);

} // namespace rb::regularfile
