// Cost of the clipboard read and of an idle watcher, on the X server of $DISPLAY: polling against
// change notification, with a short and with a 10 MB text sitting on the clipboard.
// Usage: bench_clipboard [idle seconds per measure, default 60]
// Run it inside the test environment: scripts/test-env.sh build/bench/bench_clipboard 10
// (xclip owns the clipboard; the X server's and xclip's own CPU time are not counted).

#include "input/clipboard_watcher.h"
#include "platform/clipboard.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double process_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

bool xclip(const std::string& text) {
    FILE* pipe = popen("xclip -selection clipboard -i >/dev/null 2>&1", "w");
    if (!pipe)
        return false;
    fwrite(text.data(), 1, text.size(), pipe);
    return pclose(pipe) == 0;
}

struct Cost {
    double wall_ms;
    double cpu_ms;
};

// Median wall and CPU time of `runs` reads of `text`.
Cost measure_reads(const std::string& text, int runs) {
    // xclip may still be taking the clipboard when it returns.
    bool ready = xclip(text);
    for (int attempt = 0; ready && attempt < 100; ++attempt) {
        if (platform::read_clipboard_text(20000) == text)
            break;
        ready = attempt < 99;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready) {
        std::cerr << "cannot put the text on the clipboard (xclip, $DISPLAY?)" << std::endl;
        std::exit(1);
    }
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = thread_cpu_ms();
        const std::string read = platform::read_clipboard_text(20000);
        cpus.push_back(thread_cpu_ms() - cpu_start);
        walls.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (read.size() != text.size())
            std::exit(1);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

// CPU time of the whole process while a watcher sits `seconds` with `text` on the clipboard,
// after it has reported that text.
double watcher_idle_cpu_ms(const std::string& text, ClipboardWatcher::Detection detection,
                           int seconds) {
    xclip(text);
    ClipboardWatcher watcher;
    watcher.set_detection_for_tests(detection);
    std::atomic<bool> reported{false};
    QObject::connect(&watcher, &ClipboardWatcher::new_text, [&](const QString& seen) {
        if (seen.size() == static_cast<qsizetype>(text.size()))
            reported = true;
    });
    watcher.start();
    for (int i = 0; i < 600 && !reported; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!reported) {
        std::cerr << "the watcher did not report the text" << std::endl;
        std::exit(1);
    }
    const double cpu_start = process_cpu_ms();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = process_cpu_ms() - cpu_start;
    watcher.requestInterruption();
    watcher.wait();
    return cpu;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int idle_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

    const Cost small = measure_reads("A short text to transform — ✓", 50);
    const std::string ten_mb(10 * 1024 * 1024, 'x');
    const Cost big = measure_reads(ten_mb, 5);

    using Detection = ClipboardWatcher::Detection;
    struct Idle {
        const char* name;
        const std::string* text;
        Detection detection;
    };
    const std::string short_text = "idle text";
    const Idle idles[] = {
        {"watcher idle, short text, polling", &short_text, Detection::poll_only},
        {"watcher idle, short text, notified", &short_text, Detection::notify_else_poll},
        {"watcher idle, 10 MB text, polling", &ten_mb, Detection::poll_only},
        {"watcher idle, 10 MB text, notified", &ten_mb, Detection::notify_else_poll},
    };

    std::printf("%-40s %12s %12s\n", "measure", "wall ms", "CPU ms");
    std::printf("%-40s %12.3f %12.3f\n", "read, short text (median of 50)", small.wall_ms,
                small.cpu_ms);
    std::printf("%-40s %12.3f %12.3f\n", "read, 10 MB text (median of 5)", big.wall_ms, big.cpu_ms);
    for (const Idle& idle : idles) {
        const double cpu = watcher_idle_cpu_ms(*idle.text, idle.detection, idle_seconds);
        std::printf("%-40s %d s: %9.1f ms CPU, %.4f %% of one core\n", idle.name, idle_seconds, cpu,
                    100.0 * cpu / (idle_seconds * 1e3));
    }
    return 0;
}
