// The result box's work on a long answer, in a real QTextEdit (offscreen):
//  - render while streaming: the answer of the footprint benchmark (10,000 words, a paragraph
//    every 100) shown at about 20 points of its growth, as the 50 ms render timer does over a
//    one-second stream; each step renders, scrolls to the end and paints. Whole document each time
//    (render_markdown) against only what follows the settled paragraphs (StreamingMarkdown);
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
