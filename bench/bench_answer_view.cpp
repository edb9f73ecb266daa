// The result box's work on a long answer, in a real QTextEdit (offscreen):
//  - render while streaming: the answer of the footprint benchmark (10,000 words, a paragraph
//    every 100) shown at about 20 points of its growth, as the 50 ms render timer does over a
//    one-second stream; each step renders, scrolls to the end and paints. Whole document each time
//    (render_markdown) against only what follows the settled paragraphs (StreamingMarkdown);
//  - hostile answers (a 15 KB paragraph, an emphasis mark every other character, a list that never
//    settles, one endless word) streamed the same way: every call of the renderer (a render that
//    leaves work for the next turn counts once per call) is timed, as the GUI thread feels it;
//  - working out the changes (word_diff) of two long texts that share most of their words, as a
//    long rewrite does; this runs on a pool thread, so it is reported, not limited.
// Not a test: it prints small tables. Build it optimised for meaningful numbers:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTO_BUILD_TESTS=ON
//   ninja -C build-bench benchmarks
//   QT_QPA_PLATFORM=offscreen build-bench/bench/bench_answer_view

#include "popup/answer_format.h"
#include "popup/word_diff.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

QString long_answer() {
    QString text;
    for (int i = 0; i < 10000; ++i) {
        text += QString("word%1 ").arg(i % 97);
        if (i % 100 == 99)
            text += "\n\n";
    }
    return text;
}

// Milliseconds of each render step, sorted.
std::vector<double> render_steps(QApplication& app, const QString& answer,
                                 const std::function<void(QTextEdit&, const QString&)>& render) {
    QTextEdit box;
    box.resize(280, 300);
    box.show();
    app.processEvents();
    std::vector<double> steps;
    const qsizetype step = answer.size() / 20;
    for (qsizetype end = step;; end += step) {
        end = std::min(end, answer.size());
        QElapsedTimer timer;
        timer.start();
        render(box, answer.left(end));
        box.verticalScrollBar()->setValue(box.verticalScrollBar()->maximum());
        box.repaint();
        app.processEvents();
        steps.push_back(timer.nsecsElapsed() / 1e6);
        if (end == answer.size())
            break;
    }
    std::sort(steps.begin(), steps.end());
    return steps;
}

// Milliseconds of each call of StreamingMarkdown while `answer` grows in 20 steps; a call that
// leaves work is followed by another at once, as the render timer does on the next turn.
std::vector<double> streaming_calls(QApplication& app, const QString& answer) {
    QTextEdit box;
    box.resize(280, 300);
    box.show();
    app.processEvents();
    StreamingMarkdown streaming(*box.document());
    std::vector<double> calls;
    const qsizetype step = std::max<qsizetype>(1, answer.size() / 20);
    for (qsizetype end = step;; end += step) {
        end = std::min(end, answer.size());
        for (bool done = false; !done;) {
            QElapsedTimer timer;
            timer.start();
            done = streaming.render(answer.left(end));
            box.verticalScrollBar()->setValue(box.verticalScrollBar()->maximum());
            box.repaint();
            app.processEvents();
            calls.push_back(timer.nsecsElapsed() / 1e6);
        }
        if (end == answer.size())
            break;
    }
    std::sort(calls.begin(), calls.end());
    return calls;
}

QString hostile_paragraph() {
    QString text;
    for (int i = 0; text.size() < 15000; ++i)
        text += QString(i % 9 == 0 ? "**word%1** " : i % 13 == 0 ? "`w%1` " : "word%1 ").arg(i);
    return text;
}

QString unsettled_list() {
    QString text;
    for (int i = 0; text.size() < 60000; ++i)
        text += QString("- item *%1* with `code`\n").arg(i);
    return text;
}

QString rewrite_of(const QString& text, quint32 seed) {
    QRandomGenerator random(seed);
    QStringList words = text.split(' ');
    for (QString& word : words)
        if (random.bounded(4) == 0)
            word = "changed";
    return words.join(' ');
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString answer = long_answer();

    std::printf("Rendering a %lld-character answer at 20 points of its growth (ms per step)\n",
                static_cast<long long>(answer.size()));
    std::printf("| %-28s | %8s | %8s |\n", "renderer", "median", "slowest");
    const auto whole = render_steps(app, answer, [](QTextEdit& box, const QString& text) {
        render_markdown(*box.document(), text);
    });
    std::printf("| %-28s | %8.1f | %8.1f |\n", "whole document each time", whole[whole.size() / 2],
                whole.back());
    QTextEdit* current_box = nullptr;
    std::unique_ptr<StreamingMarkdown> streaming;
    const auto settled = render_steps(app, answer, [&](QTextEdit& box, const QString& text) {
        if (current_box != &box) {
            current_box = &box;
            streaming = std::make_unique<StreamingMarkdown>(*box.document());
        }
        streaming->render(text);
    });
    std::printf("| %-28s | %8.1f | %8.1f |\n", "settled paragraphs kept",
                settled[settled.size() / 2], settled.back());

    std::printf("\nHostile answers streamed in 20 steps (ms per renderer call)\n");
    std::printf("| %-34s | %6s | %8s | %8s |\n", "answer", "calls", "median", "slowest");
    const std::pair<const char*, QString> hostile[] = {
        {"15 KB paragraph, 1 span in 6 words", hostile_paragraph()},
        {"*a*a... 20 KB", QString("*a*a").repeated(5000)},
        {"60 KB list, never settled", unsettled_list()},
        {"one 1 MB word", QString("x").repeated(1 << 20)},
        {"10,000 words, a paragraph per 100", answer},
    };
    for (const auto& [name, text] : hostile) {
        const auto calls = streaming_calls(app, text);
        std::printf("| %-34s | %6zu | %8.1f | %8.1f |\n", name, calls.size(),
                    calls[calls.size() / 2], calls.back());
    }

    std::printf("\nWorking out the changes of a rewrite (a quarter of the words changed)\n");
    std::printf("| %8s | %10s |\n", "words", "ms");
    for (int words : {1000, 5000, 20000}) {
        QString text;
        for (int i = 0; i < words; ++i)
            text += QString("w%1 ").arg(QRandomGenerator::global()->bounded(500));
        const QString rewrite = rewrite_of(text, 7);
        QElapsedTimer timer;
        timer.start();
        const bool worth = worth_showing_changes(text, rewrite);
        const auto pieces = word_diff(text, rewrite);
        std::printf("| %8d | %10.1f |%s\n", words, timer.nsecsElapsed() / 1e6,
                    worth && !pieces.empty() ? "" : " (not offered)");
    }
    return 0;
}
