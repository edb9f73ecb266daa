// Streaming through ActionRunner against the scripted local server, on both paths:
//  - throughput: a long answer sent as fast as the server can write it (MB/s and chunks/s as
//    they reach the GUI thread; chunks of one event-loop turn arrive as one);
//  - latency: chunks sent 5 ms apart; the delay from a chunk leaving the server to its `chunk`
//    signal on the GUI thread (median and 99th percentile);
//  - click -> request on the wire: from start() to the server holding the whole request;
//  - stop -> connection closed: from stop() mid-stream to the server seeing the close
//    (median and worst of 20 each).
// Not a test: it prints small tables. Target: median latency under 2 ms on loopback.
// Build it optimised for meaningful numbers:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTO_BUILD_TESTS=ON
//   ninja -C build-bench benchmarks

#include "ai/action_runner.h"
#include "support/http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

    ActionRunner runner;
    runner.set_cloud_endpoint(server.url("/v1/openai/chat/completions"));
    ChatRequest request{"text", "prompt",     "name", "model", true,
                        ollama, server.url(), "key",  {},      {}};
    Run run;
    run.arrivals_ns.reserve(size_t(count));
    QEventLoop loop;
    QObject::connect(&runner, &ActionRunner::chunk, &loop, [&](const QString& chunk) {
        run.arrivals_ns.push_back(now_ns());
        run.bytes += chunk.toUtf8().size();
    });
    QObject::connect(&runner, &ActionRunner::failed, &loop, [&](const QString& message) {
        std::fprintf(stderr, "request failed: %s\n", qPrintable(message));
        loop.quit();
    });
    QObject::connect(&runner, &ActionRunner::finished, &loop, &QEventLoop::quit);
    const qint64 start = now_ns();
    runner.start(request);
    loop.exec();
    run.seconds = double(now_ns() - start) / 1e9;
    return run;
}

// Runs the event loop until `done` holds; false after 10 s.
template <typename Done> bool spin_until(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Milliseconds from start() to the request being on the server, and from stop() mid-stream to
// the server seeing the connection closed, for `rounds` requests.
std::pair<std::vector<double>, std::vector<double>> start_and_stop(int rounds) {
    HttpServer server;
    server.set_handler([](const HttpRequest&) {
        return HttpReply::make(200, {})
            .framed(HttpReply::Framing::Chunked)
            .piece(line(false, "x"))
            .end_with(HttpReply::Ending::Hang);
    });
    ActionRunner runner;
    runner.set_cloud_endpoint(server.url("/v1/openai/chat/completions"));
    int chunks = 0;
    QObject::connect(&runner, &ActionRunner::chunk, &runner, [&] { ++chunks; });
    std::vector<double> on_wire;
    std::vector<double> closed;
    for (int i = 0; i < rounds; ++i) {
        chunks = 0;
        const qint64 clicked = now_ns();
        runner.start({"text", "prompt", "name", "model", true, false, {}, "key"});
        if (!spin_until([&] { return server.requests().size() > i; }))
            break;
        on_wire.push_back(double(now_ns() - clicked) / 1e6);
        if (!spin_until([&] { return chunks > 0; }))
            break;
        const qint64 stopped = now_ns();
        runner.stop();
        if (!server.wait_for_peer_close(i, 10000))
            break;
        closed.push_back(double(server.peer_close_ns(i) - stopped) / 1e6);
    }
    return {on_wire, closed};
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
    std::printf("\n%-7s %-11s %12s %12s   (server write -> chunk on the GUI thread)\n", "path",
                "latency", "median ms", "p99 ms");
    for (const auto& [name, values] : latencies)
        std::printf("%-7s %-11s %12.3f %12.3f\n", name, "", values.first, values.second);

    const auto [on_wire, closed] = start_and_stop(20);
    std::printf("\n%-32s %12s %12s %6s\n", "measure", "median ms", "worst ms", "runs");
    for (const auto& [name, values] : {std::pair{"click -> request on the wire", on_wire},
                                       std::pair{"stop -> connection closed", closed}})
        std::printf("%-32s %12.3f %12.3f %6zu\n", name, percentile(values, 0.5),
                    percentile(values, 1.0), values.size());
    return 0;
}
