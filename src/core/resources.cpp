#include "core/resources.h"

#include "core/console.h"
#include "platform/autostart.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QStringList>
#include <algorithm>

QString APP_FONT_FAMILY = QStringLiteral("Segoe UI");

namespace {

QString& resource_dir_override() {
    static QString dir;
    return dir;
}

bool is_font_file(const QString& file_name) {
    const QString lower = file_name.toLower();
    return lower.endsWith(".ttf") || lower.endsWith(".otf");
}

// Top-down walk: a folder's own files (in name order) before those of its subfolders.
void collect_fonts(const QString& folder, QStringList& out) {
    const QDir dir(folder);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& info : files)
        if (is_font_file(info.fileName()))
            out << info.absoluteFilePath();
    const QFileInfoList subdirs =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo& info : subdirs)
        collect_fonts(info.absoluteFilePath(), out);
}

} // namespace

QString resource_base_dir() {
    if (!resource_dir_override().isEmpty())
        return resource_dir_override();
    return QFileInfo(QString::fromStdString(platform::executable_path())).absolutePath();
}

void set_resource_base_dir_for_tests(const QString& dir) {
    resource_dir_override() = dir;
}

QString resource_path(const QString& name) {
    return QDir(resource_base_dir()).filePath(name);
}

QString load_custom_fonts() {
    const QString folder = resource_path("fonts");
    if (!QFileInfo(folder).isDir()) {
        console_line(QString("[font] Folder not found: %1; using fallback %2")
                         .arg(QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath()),
                              APP_FONT_FAMILY));
        return APP_FONT_FAMILY;
    }

    QStringList paths;
    collect_fonts(folder, paths);
    std::stable_sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).fileName().toLower() < QFileInfo(b).fileName().toLower();
    });

    QStringList families;
    for (const QString& path : paths) {
        const int id = QFontDatabase::addApplicationFont(path);
        if (id == -1) {
            console_line(QString("[font] Failed to load: %1").arg(QDir::toNativeSeparators(path)));
            continue;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id))
            if (!family.isEmpty() && !families.contains(family))
                families << family;
    }

    if (!families.isEmpty()) {
        APP_FONT_FAMILY = families.first();
        console_line(QString("[font] Loaded custom family: %1").arg(APP_FONT_FAMILY));
    } else {
        console_line(
            QString("[font] No usable fonts found; using fallback %1").arg(APP_FONT_FAMILY));
    }
    return APP_FONT_FAMILY;
}

// Windows builds have no SVG support: there the icon ships drawn as a picture
// (scripts/make-pictures.sh).
#ifdef _WIN32
constexpr const char* CLOSE_ICON_FILE = "close.png";
#else
constexpr const char* CLOSE_ICON_FILE = "close.svg";
#endif

QIcon close_icon() {
    // Cached per file, since tests point the resource directory elsewhere.
    static QString cached_file;
    static QIcon cached;
    const QString file = resource_path(QString::fromLatin1(CLOSE_ICON_FILE));
    if (file != cached_file) {
        cached_file = file;
        cached = QFileInfo::exists(file) ? QIcon(file) : QIcon();
    }
    return cached;
}

QIcon load_icon_from_b64(const QString& text) {
    if (text.isEmpty())
        return {};
    auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        console_line("[image] Failed to load icon from base64: invalid Base64 data");
        return {};
    }
    // A PNG goes straight to the built-in decoder: probing the data would load every image
    // plugin (and their libraries) at start.
    QBuffer buffer(&decoded.decoded);
    QImageReader reader(&buffer, decoded.decoded.startsWith("\x89PNG\r\n\x1a\n") ? "png" : "");
    reader.setAutoDetectImageFormat(reader.format().isEmpty());
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    return QIcon(QPixmap::fromImage(image));
}
