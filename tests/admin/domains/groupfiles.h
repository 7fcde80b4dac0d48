// Files the group tests import.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

inline QString WriteGroupTestFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}
