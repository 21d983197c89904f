#pragma once
// Whole files in tests: what a file holds, read in one go, and a file made to hold given bytes.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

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

// Makes the file (or empties the one there) and writes the bytes into it; a failure says why.
inline ::testing::AssertionResult writeFile(const QString &path, QByteArrayView bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), bytes.size()) != bytes.size() || !file.flush())
        return ::testing::AssertionFailure()
               << "cannot write " << path.toStdString() << ": " << file.errorString().toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace korvanetest
