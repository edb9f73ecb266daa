/*
 * Test fixtures: a temporary data directory registered with the program for its lifetime, a
 * std::cout capture, and peak memory read from /proc.
 */
#include "support/test_env.h"

#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <iostream>

TempDataDir::TempDataDir() {
    set_appdata_dir_for_tests(_dir.path());
    QDir().mkpath(_dir.filePath("logs"));
}

TempDataDir::~TempDataDir() {
    set_appdata_dir_for_tests(QString());
}

QString TempDataDir::settingsFile() const {
    return _dir.filePath("software_settings.json");
}
QString TempDataDir::logFile() const {
    return _dir.filePath("logs/velto.log");
}

QByteArray TempDataDir::read(const QString& name) const {
    QFile file(_dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void TempDataDir::write(const QString& name, const QByteArray& bytes) const {
    QFile file(_dir.filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QStringList TempDataDir::logEntries() const {
    QStringList entries;
    const QString text = QString::fromUtf8(read("logs/velto.log"));
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        entries << (line.size() > 20 ? line.mid(20) : line);
    return entries;
}

// Swaps cout's buffer for the string stream's and keeps the old one for the destructor; _buffer is
// declared before _old, so it exists when this initializer runs.
CoutCapture::CoutCapture() : _old(std::cout.rdbuf(_buffer.rdbuf())) {}
CoutCapture::~CoutCapture() {
    std::cout.rdbuf(_old);
}

QStringList CoutCapture::lines() const {
    return QString::fromStdString(_buffer.str()).split('\n', Qt::SkipEmptyParts);
}

int saves(const CoutCapture& capture) {
    return int(capture.lines().filter("[settings] ✓ Saved successfully").size());
}

qint64 peak_resident_mib() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}
