// Streaming through AIWorker against the scripted local server, on both paths:
//  - throughput: a long answer sent as fast as the server can write it (MB/s and chunks/s as
//    they reach the GUI thread);
//  - latency: chunks sent 5 ms apart; the delay from a chunk leaving the server to its
//    result_ready arriving on the GUI thread (median and 99th percentile).
// Not a test: it prints a small table. Target: median latency under 2 ms on loopback.
// Build it optimised for meaningful numbers:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTO_BUILD_TESTS=ON
//   ninja -C build-bench benchmarks

#include "ai/ai_worker.h"
#include "support/http_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

using ordered_json = nlohmann::ordered_json;

namespace {

qint64 now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One line carrying `content`, in the format of the path.
QByteArray line(bool ollama, const QString& content) {
    if (ollama)
        return QByteArray::fromStdString(ordered_json{
                   {"message", {{"role", "assistant"}, {"content", content.toStdString()}}},
                   {"done", false}}.dump()) +
               "\n";
    return "data: " +
           QByteArray::fromStdString(ordered_json{
               {"choices", {{{"index", 0}, {"delta", {{"content", content.toStdString()}}}}}}}
                                         .dump()) +
           "\n\n";
}

struct Run {
    std::vector<qint64> arrivals_ns; // GUI-thread arrival time of each chunk
    qint64 bytes = 0;                // chunk text received, UTF-8
    double seconds = 0;
};

// Streams `count` chunks (each after `delay_ms`) and records when they reach the GUI thread.
Run stream(HttpServer& server, bool ollama, int count, int delay_ms, const QString& filler) {
    HttpReply reply = HttpReply::make(200, {}).framed(HttpReply::Framing::Chunked);
    for (int i = 0; i < count; ++i)
        reply.piece(line(ollama, filler), delay_ms);
    if (!ollama)
        reply.piece("data: [DONE]\n\n");
    server.enqueue(reply);

    AIWorker worker("text", "prompt", "name", "key", "model", true, ollama, server.url());
    worker.set_endpoint_for_tests(server.url("/v1/openai/chat/completions"));
    Run run;
    run.arrivals_ns.reserve(size_t(count));
    QEventLoop loop;
    QObject receiver; // lives on the GUI thread: result_ready arrives queued, as in the popup
    QObject::connect(&worker, &AIWorker::result_ready, &receiver, [&](const QString& chunk) {
        run.arrivals_ns.push_back(now_ns());
        run.bytes += chunk.toUtf8().size();
    });
    QObject::connect(&worker, &AIWorker::error_occurred, &receiver, [](const QString& message) {
        std::fprintf(stderr, "worker error: %s\n", qPrintable(message));
    });
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
    const qint64 start = now_ns();
    worker.start();
    loop.exec();
    QCoreApplication::processEvents(); // chunks still queued behind finished
    run.seconds = double(now_ns() - start) / 1e9;
    worker.wait();
    return run;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString filler = QString("Grüße, streaming text ✓ ").repeated(3); // ~80 bytes
    constexpr int THROUGHPUT_CHUNKS = 20000;
    constexpr int LATENCY_CHUNKS = 400;

    std::printf("%-7s %-11s %8s %10s %8s %10s %12s %12s\n", "path", "measure", "chunks", "MB", "s",
                "MB/s", "chunks/s", "");
    std::vector<std::pair<const char*, std::pair<double, double>>> latencies;
    for (bool ollama : {false, true}) {
        const char* name = ollama ? "ollama" : "cloud";
        {
            HttpServer server;
            const Run run = stream(server, ollama, THROUGHPUT_CHUNKS, 0, filler);
            const double mb = double(run.bytes) / 1e6;
            std::printf("%-7s %-11s %8zu %10.2f %8.3f %10.2f %12.0f\n", name, "throughput",
                        run.arrivals_ns.size(), mb, run.seconds, mb / run.seconds,
                        double(run.arrivals_ns.size()) / run.seconds);
        }
        {
            HttpServer server;
            const Run run = stream(server, ollama, LATENCY_CHUNKS, 5, filler);
            const QList<qint64> sent = server.piece_times_ns();
            std::vector<double> delays_ms;
            for (size_t i = 0; i < run.arrivals_ns.size() && qsizetype(i) < sent.size(); ++i)
                delays_ms.push_back(double(run.arrivals_ns[i] - sent[qsizetype(i)]) / 1e6);
            latencies.push_back({name, {percentile(delays_ms, 0.5), percentile(delays_ms, 0.99)}});
        }
    }
    std::printf("\n%-7s %-11s %12s %12s   (server write -> result_ready on the GUI thread)\n",
                "path", "latency", "median ms", "p99 ms");
    for (const auto& [name, values] : latencies)
        std::printf("%-7s %-11s %12.3f %12.3f\n", name, "", values.first, values.second);
    return 0;
}
