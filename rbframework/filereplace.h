#pragma once
// A file's whole content replaced so that it stays the same file to everyone who uses it: its owner,
// group, mode, extended attributes and other names (hard links) are kept. Where a new file can take
// the old one's place, whatever fails (a crash, a full disk, another copy of the program saving at
// the same time) leaves the old file or the new one, whole. Where the file must be rewritten in
// place, see rewriteInPlace for what holds.

#include "fileerror.h"

#include <QByteArray>
#include <optional>

namespace rb::regularfile
{

// Puts the bytes in the place of the regular file at the path, or makes the file with them. A link
// is followed and the file it leads to is replaced; the link stays; anything but a regular file in
// the place is refused.
//
// The bytes go to a new file in the same folder, which takes the file's place in one step (or, with
// no file yet, is linked in under its name once whole). Where the new file could not be the same
// file to its users (another owner or group, attributes it cannot take, other names of the file) or
// cannot take the old one's place (a folder that cannot be written or takes new names only, a file
// mounted in its place, another user's file in a shared folder), the file is rewritten in place
// instead (rewriteInPlace). Saves in one folder take turns under a lock on the folder, held by this
// call while it chooses the way and saves; a save that finds the lock held longer than about a
// second gives up. An error tells the step that failed; the file is then as it was (in place, but for
// what rewriteInPlace says).
[[nodiscard]] std::optional<FileError> replace(const QByteArray &path, const QByteArray &bytes);

} // namespace rb::regularfile
