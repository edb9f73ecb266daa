// Scale factor, scaled sizes, fonts, icon and the error log.

#include "core/error_log.h"
#include "core/paths.h"
#include "core/resources.h"
#include "core/scale.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>
#include <thread>
#include <vector>

class TestAppHelpers : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _resources;

    void copy_font(const QString& from, const QString& to_name) {
        QDir().mkpath(QFileInfo(_resources.filePath(to_name)).absolutePath());
        QVERIFY(QFile::copy(from, _resources.filePath(to_name)));
    }
    void reset_fonts_folder() {
        QDir(_resources.filePath("fonts")).removeRecursively();
        APP_FONT_FAMILY = "Segoe UI";
    }

private slots:
    void init() { set_resource_base_dir_for_tests(_resources.path()); }
    void cleanup() {
        set_resource_base_dir_for_tests(QString());
        ui_scale = 1.0;
    }

    void scale_factor_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("dpi");
        QTest::addColumn<double>("factor");
        QTest::newRow("1920 at 96 dpi") << 1920.0 << 96.0 << 1.112;
        QTest::newRow("960 at 75 dpi") << 960.0 << 75.0 << 0.7;
        QTest::newRow("raised to the minimum") << 640.0 << 30.0 << 0.5;
        QTest::newRow("lowered to the maximum") << 1920.0 << 720.0 << 4.0;
    }
    void scale_factor() {
        QFETCH(double, width);
        QFETCH(double, dpi);
        QFETCH(double, factor);
        QVERIFY(qAbs(scale_for(width, dpi) - factor) < 1e-9);
    }

    void scaled_sizes_data() {
        QTest::addColumn<double>("factor");
        QTest::addColumn<double>("px");
        QTest::addColumn<int>("expected");
        QTest::newRow("1.112 x 4") << 1.112 << 4.0 << 4;
        QTest::newRow("1.112 x 12") << 1.112 << 12.0 << 13;
        QTest::newRow("1.112 x 22") << 1.112 << 22.0 << 24;
        QTest::newRow("1.112 x 420") << 1.112 << 420.0 << 467;
        QTest::newRow("0.5 x 1 is at least 1") << 0.5 << 1.0 << 1;
        QTest::newRow("0.5 x 5 halves to even") << 0.5 << 5.0 << 2;
        QTest::newRow("0.5 x 7 halves to even") << 0.5 << 7.0 << 4;
        QTest::newRow("1.25 x 2") << 1.25 << 2.0 << 2;
        QTest::newRow("1.25 x 6") << 1.25 << 6.0 << 8;
        QTest::newRow("a fraction of a pixel") << 1.0 << 0.3 << 1;
    }
    void scaled_sizes() {
        QFETCH(double, factor);
        QFETCH(double, px);
        QFETCH(int, expected);
        ui_scale = factor;
        QCOMPARE(S(px), expected);
    }

    void fonts_folder_missing() {
        reset_fonts_folder();
        CoutCapture out;
        QCOMPARE(load_custom_fonts(), QString("Segoe UI"));
        const QString expected = QString("[font] Folder not found: %1; using fallback Segoe UI")
                                     .arg(QDir::toNativeSeparators(_resources.filePath("fonts")));
        QCOMPARE(out.lines(), QStringList{expected});
    }

    void fonts_sorted_by_lower_case_name() {
        reset_fonts_folder();
        // "B.ttf" sorts before "a.otf" case-sensitively, after it case-insensitively.
        copy_font("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "fonts/B.ttf");
        copy_font("/usr/share/fonts/opentype/inter/Inter-Bold.otf", "fonts/sub/a.OTF");
        CoutCapture out;
        const QString family = load_custom_fonts();
        QCOMPARE(family, QString("Inter"));
        QCOMPARE(APP_FONT_FAMILY, QString("Inter"));
        QCOMPARE(out.lines(), QStringList{"[font] Loaded custom family: Inter"});
    }

    void rejected_font_file_is_reported_and_others_load() {
        reset_fonts_folder();
        QDir().mkpath(_resources.filePath("fonts"));
        QFile bad(_resources.filePath("fonts/0-broken.ttf"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("this is not a font");
        bad.close();
        copy_font("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", "fonts/serif.ttf");
        CoutCapture out;
        QCOMPARE(load_custom_fonts(), QString("DejaVu Serif"));
        QCOMPARE(
            out.lines(),
            (QStringList{"[font] Failed to load: " +
                             QDir::toNativeSeparators(_resources.filePath("fonts/0-broken.ttf")),
                         "[font] Loaded custom family: DejaVu Serif"}));
    }

    void only_other_font_kinds() {
        reset_fonts_folder();
        QDir().mkpath(_resources.filePath("fonts"));
        for (const char* name : {"x.woff", "y.ttc", "z.ttf.bak"}) {
            QFile f(_resources.filePath(QString("fonts/") + name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        CoutCapture out;
        QCOMPARE(load_custom_fonts(), QString("Segoe UI"));
        QCOMPARE(out.lines(), QStringList{"[font] No usable fonts found; using fallback Segoe UI"});
    }

    void icon_from_base64() {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");

        CoutCapture out;
        QVERIFY(!load_icon_from_b64(QString::fromLatin1(png.toBase64())).isNull());
        QVERIFY(load_icon_from_b64("").isNull());
        QVERIFY(load_icon_from_b64(QString::fromLatin1(QByteArray("not an image").toBase64()))
                    .isNull());
        QVERIFY(out.lines().isEmpty());
        QVERIFY(load_icon_from_b64("@@not base64@@").isNull());
        QCOMPARE(out.lines().size(), 1);
        QVERIFY(out.lines().first().startsWith("[image] Failed to load icon from base64: "));
    }

    void log_line_format() {
        TempDataDir data;
        log_error("load_settings", "JSONDecodeError", "Expecting value: line 1 column 1");
        // Line breaks inside an entry are escaped: one entry is one line.
        log_error("fetch_ollama_models", KIND_EXCEPTION, "first line\nsecond line\r\nthird");
        log_error("save_settings", std::runtime_error("disk full"));
        const QString text = QString::fromUtf8(data.read("logs/velto.log"));
        static const QRegularExpression shape(
            "^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\[load_settings\\] JSONDecodeError: "
            "Expecting value: line 1 column 1\n"
            "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\[fetch_ollama_models\\] Exception: "
            "first line\\\\nsecond line\\\\r\\\\nthird\n"
            "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\[save_settings\\] runtime_error: "
            "disk full\n$");
        QVERIFY2(shape.match(text).hasMatch(), qPrintable(text));
    }

    // A message of megabytes (a server's error page) is cut to 64 KiB in the log.
    void log_entry_is_bounded() {
        TempDataDir data;
        log_error("ai_request", KIND_EXCEPTION, QString(3 * 1024 * 1024, QChar('x')));
        const QByteArray text = data.read("logs/velto.log");
        QVERIFY(text.size() < 70 * 1024);
        QVERIFY(text.contains(QByteArray(64 * 1024, 'x') + "…\n"));
    }

    // What goes into a message never acts on the terminal that shows the log, and never leaks
    // the user information of an address.
    void log_message_is_made_harmless_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        QTest::newRow("OSC 52 writes the clipboard") << "\x1b]52;c;aGk=\x07 end"
                                                     << "\\x1b]52;c;aGk=\\x07 end";
        QTest::newRow("C1 control sequence introducer") << QString("a") + QChar(0x9b) + "31mb"
                                                        << "a\\x9b31mb";
        QTest::newRow("NUL, DEL, tab") << QString("a") + QChar(0) + "\x7f\tb"
                                       << "a\\x00\\x7f\\tb";
        QTest::newRow("other text kept") << "Grüße 😀 \\ ok"
                                         << "Grüße 😀 \\ ok";
        QTest::newRow("user info of a URL")
            << "Could not load the model at http://alice:password@host:11434/x: HTTP 500"
            << "Could not load the model at http://host:11434/x: HTTP 500";
        QTest::newRow("@ in the path kept") << "https://host/a@b"
                                            << "https://host/a@b";
    }
    void log_message_is_made_harmless() {
        QFETCH(QString, message);
        QFETCH(QString, logged);
        TempDataDir data;
        log_error("ctx", KIND_EXCEPTION, message);
        const QString text = QString::fromUtf8(data.read("logs/velto.log"));
        QVERIFY2(text.endsWith("[ctx] Exception: " + logged + "\n"), qPrintable(text));
    }

    // Past 1 MiB the log becomes the one old file; the file is the user's alone.
    void log_is_rotated_and_private() {
        TempDataDir data;
        const QString message(60 * 1024, QChar('x'));
        for (int i = 0; i < 40; ++i)
            log_error("ctx", KIND_EXCEPTION, message);
        const QFileInfo log(data.logFile());
        const QFileInfo old(data.logFile() + ".1");
        QVERIFY(log.size() > 0 && log.size() <= 1024 * 1024);
        QVERIFY(old.size() > 512 * 1024 && old.size() <= 1024 * 1024);
        QCOMPARE(QDir(log.absolutePath()).entryList(QDir::Files).size(), 2);
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(log.permissions() & others, QFileDevice::Permissions());
    }

    void log_lines_from_many_threads_never_interleave() {
        TempDataDir data;
        const QString long_message(2000, QChar('x'));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([t, &long_message] {
                for (int i = 0; i < 50; ++i)
                    log_error(QString("ctx%1").arg(t), KIND_EXCEPTION, long_message);
            });
        for (auto& thread : threads)
            thread.join();
        const QStringList lines =
            QString::fromUtf8(data.read("logs/velto.log")).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 400);
        static const QRegularExpression whole("^[0-9: -]{19} \\[ctx[0-7]\\] Exception: x{2000}$");
        for (const QString& line : lines)
            QVERIFY(whole.match(line).hasMatch());
    }

    void log_survives_a_missing_directory() {
        TempDataDir data;
        QVERIFY(QDir(data.path() + "/logs").removeRecursively());
        log_error("clipboard_watcher", KIND_EXCEPTION, "lost");
        QVERIFY(!QFile::exists(data.logFile()));
    }

    void data_dir_falls_back_when_not_writable() {
        QTemporaryDir writable;
        QCOMPARE(choose_data_dir(writable.path(), "/fallback"), writable.path());
        QCOMPARE(choose_data_dir("/proc", "/fallback"), QString("/fallback"));
        QCOMPARE(choose_data_dir(writable.filePath("missing"), "/fallback"), QString("/fallback"));
    }
};

QTEST_MAIN(TestAppHelpers)
#include "tst_app_helpers.moc"
