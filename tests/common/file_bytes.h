#pragma once
// Whole files in tests: what a file holds, read in one go.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace korvanetest
{

// The file's bytes; a file that cannot be read gives a text that says so, which no test's expected
// content matches.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(cannot be read: " + file.errorString().toUtf8() + ")";
    return file.readAll();
}

} // namespace korvanetest
