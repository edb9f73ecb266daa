// Cost of a large hand-made action catalogue in the settings store: loading a settings file with
// many custom actions, listing the visible actions, and adding and removing one.
// Usage: bench_many_actions [number of custom actions, default 10000]
// The console lines of the saves go to /dev/null; the figures go to standard error.

#include "state/settings_store.h"
#include "support/test_env.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/resource.h>

namespace {

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A settings file like a hand-edited one: `count` custom actions, every tenth with "Replace
// without asking".
QByteArray settings_text(int count) {
    Settings actions = Settings::object();
    Settings replace = Settings::object();
    for (int i = 0; i < count; ++i) {
        const std::string label = "Action number " + std::to_string(i);
        actions[label] = "Rewrite the text in the voice of number " + std::to_string(i) + ".";
        if (i % 10 == 0)
            replace[label] = true;
    }
    const Settings record = {{"custom_actions", actions}, {"replace_actions", replace}};
    return QByteArray::fromStdString(record.dump(2));
}

template <typename Work> void measure(const char* what, Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    std::fprintf(stderr, "%-34s %9.1f ms\n", what, elapsed_ms(start));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::stoi(argv[1]) : 10000;
    std::ofstream sink("/dev/null");
    std::streambuf* console = std::cout.rdbuf(sink.rdbuf());

    TempDataDir data;
    const QByteArray text = settings_text(count);
    data.write("software_settings.json", text);
    std::fprintf(stderr, "%d custom actions, a file of %lld bytes\n", count,
                 static_cast<long long>(text.size()));
    const long rss_before = peak_rss_kib();

    SettingsStore* store = nullptr;
    measure("load the settings file", [&] { store = new SettingsStore; });
    size_t shown = 0;
    measure("list the visible actions", [&] { shown = store->visible_actions().size(); });
    measure("10 label checks", [&] {
        for (int i = 0; i < 10; ++i)
            shown += store->has_visible_action("Action number " + QString::number(i * 701));
    });
    measure("add an action (and save)", [&] { store->add_custom_action("New one", "Do it."); });
    measure("remove it (and save)", [&] {
        store->remove_action({"New one", "Do it.", false, false});
    });
    std::fprintf(stderr, "peak resident memory: %ld KiB (%ld KiB before loading)\n", peak_rss_kib(),
                 rss_before);
    delete store;
    std::cout.rdbuf(console);
    return shown > 0 ? 0 : 1;
}
