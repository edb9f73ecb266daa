// Saves the settings file over and over until it is killed, alternating between two records read
// from JSON files, so a test can kill it at any moment of a save and look at what is left. After
// the first save it waits for a line on standard input.
//
//   velto_save_loop DATA_DIR FIRST.json SECOND.json

#include "core/paths.h"
#include "state/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

namespace {

Settings read_record(const char* path) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("cannot read ") + path);
    return Settings::parse(file.readAll().toStdString());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DATA_DIR FIRST.json SECOND.json\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    try {
        set_appdata_dir_for_tests(QString::fromLocal8Bit(argv[1]));
        const Settings records[2] = {read_record(argv[2]), read_record(argv[3])};
        // Tells the test that saving starts now, so its kills land among the saves whatever
        // the start-up of this process took.
        std::fputs("saving\n", stderr);
        std::fflush(stderr);
        save_settings(records[0]);
        // Tells the test that the first record is in place and how long saving it took, and
        // waits until the test has looked at the file.
        std::fputs("saved\n", stderr);
        std::fflush(stderr);
        char go[8];
        if (!std::fgets(go, sizeof go, stdin))
            return 0;
        for (unsigned long long turn = 1;; ++turn)
            save_settings(records[turn % 2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
