#pragma once
// Shared fixtures: a throw-away data directory, a capture of the console trace, and the
// process's peak memory.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <sstream>
#include <streambuf>

// Points the program's data directory at a fresh temporary directory (with its "logs" folder)
// for the fixture's lifetime.
class TempDataDir {
public:
    TempDataDir();
    ~TempDataDir();

    QString path() const { return _dir.path(); }
    QString settingsFile() const;
    QString logFile() const;
    // Whole content of a file in the data directory, or an empty array when it is missing.
    QByteArray read(const QString& name) const;
    void write(const QString& name, const QByteArray& bytes) const;
    // Lines of the error log, without their time stamps ("[context] kind: message").
    QStringList logEntries() const;

private:
    QTemporaryDir _dir;
};

// Captures what the code prints on std::cout while it lives.
class CoutCapture {
public:
    CoutCapture();
    ~CoutCapture();
    std::string text() const { return _buffer.str(); }
    QStringList lines() const;

private:
    std::ostringstream _buffer;
    std::streambuf* _old;
};

// How many times the settings file was saved while `capture` lived: its "Saved successfully" lines.
int saves(const CoutCapture& capture);

// Peak resident memory of this process so far, in MiB; -1 when it cannot be read.
qint64 peak_resident_mib();
