#include "core/paths.h"

#include "platform/autostart.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

QString& data_dir_override() {
    static QString dir;
    return dir;
}

bool directory_is_writable(const QString& dir) {
    if (!QFileInfo(dir).isDir())
        return false;
    // QFileInfo::isWritable looks at permission bits only; a real file tells the truth.
    QTemporaryFile probe(dir + "/.velto-write-test-XXXXXX");
    return probe.open();
}

QString program_dir() {
    const QString exe = QString::fromStdString(platform::executable_path());
    return QFileInfo(exe).absolutePath();
}

QString per_user_data_dir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath("Velto");
}

} // namespace

QString choose_data_dir(const QString& program_dir, const QString& fallback) {
    return directory_is_writable(program_dir) ? program_dir : fallback;
}

QString appdata_dir() {
    if (!data_dir_override().isEmpty())
        return data_dir_override();
    static const QString dir = choose_data_dir(program_dir(), per_user_data_dir());
    return dir;
}

QString log_dir() {
    return QDir(appdata_dir()).filePath("logs");
}
QString log_file() {
    return QDir(log_dir()).filePath("velto.log");
}
QString software_settings_file() {
    return QDir(appdata_dir()).filePath("software_settings.json");
}

void ensure_data_dirs() {
    QDir().mkpath(appdata_dir());
    QDir().mkpath(log_dir());
}

void set_appdata_dir_for_tests(const QString& dir) {
    data_dir_override() = dir;
}
