/*
 * Works out word-level differences between two texts. word_tokens cuts a text at Unicode word
 * boundaries, is_word picks out the tokens that count as words, and worth_showing_changes compares
 * the case-folded words of both texts to decide whether a diff is worth showing at all. word_diff
 * then runs dtl's sequence diff over all tokens, spaces and punctuation included, and merges
 * neighbouring tokens of one kind. changes_in_background chains the check and the diff into a
 * QFuture, worked out at once for short texts and on the global thread pool for longer ones.
 */
#include "popup/word_diff.h"

#include <QHash>
#include <QPromise>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <dtl/dtl.hpp>
#include <memory>

namespace {

// Only word tokens are kept, case-folded, so "The" and "the" are one word and spaces or
// punctuation never add to the shared count.
std::vector<QString> word_list(const QString& text) {
    std::vector<QString> words;
    for (const QString& token : word_tokens(text))
        if (is_word(token))
            words.push_back(token.toCaseFolded());
    return words;
}

DiffPiece::Kind kind_of(dtl::edit_t edit) {
    if (edit == dtl::SES_DELETE)
        return DiffPiece::Kind::Removed;
    if (edit == dtl::SES_ADD)
        return DiffPiece::Kind::Inserted;
    return DiffPiece::Kind::Same;
}

} // namespace

QStringList word_tokens(const QString& text) {
    QStringList tokens;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    qsizetype start = 0;
    // Each boundary closes the token that began at the previous one; the length check keeps a
    // zero-width step from adding an empty token.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            tokens << text.mid(start, end - start);
        start = end;
    }
    return tokens;
}

bool is_word(const QString& token) {
    // Works on code points, not UTF-16 units, so an emoji stored as a surrogate pair is seen as
    // one Symbol_Other character.
    for (const char32_t c : token.toUcs4()) {
        if (QChar::isLetterOrNumber(c))
            return true;
        switch (QChar::category(c)) {
        case QChar::Symbol_Math:
        case QChar::Symbol_Currency:
        case QChar::Symbol_Other:
            return true;
        default:
            break;
        }
    }
    return false;
}

bool worth_showing_changes(const QString& before, const QString& after) {
    const std::vector<QString> a = word_list(before);
    const std::vector<QString> b = word_list(after);
    // An empty side leaves nothing to compare, and the word limit keeps both the counting and the
    // later diff bounded.
    if (a.empty() || b.empty() || a.size() > MAX_DIFF_WORDS || b.size() > MAX_DIFF_WORDS)
        return false;
    // Words in common, each as often as it occurs in both.
    QHash<QString, int> counts;
    for (const QString& word : a)
        ++counts[word];
    std::size_t common = 0;
    for (const QString& word : b) {
        auto it = counts.find(word);
        // Decrementing uses up one occurrence, so a word found three times in `after` but once in
        // `before` counts once.
        if (it != counts.end() && it.value() > 0) {
            --it.value();
            ++common;
        }
    }
    // Example: 9 words before, 12 after and 4 shared gives 4 * 3 = 12 >= 12, so true; with 3
    // shared, 9 < 12, so false.
    return common * 3 >= std::max(a.size(), b.size());
}

std::vector<DiffPiece> word_diff(const QString& before, const QString& after) {
    const QStringList a = word_tokens(before);
    const QStringList b = word_tokens(after);
    dtl::Diff<QString, std::vector<QString>> diff(std::vector<QString>(a.begin(), a.end()),
                                                  std::vector<QString>(b.begin(), b.end()));
    diff.compose();
    std::vector<DiffPiece> pieces;
    // Consecutive tokens of one edit kind are joined, so the removed tokens "old", " " and "text"
    // become one removed piece "old text".
    for (const auto& [token, info] : diff.getSes().getSequence()) {
        const DiffPiece::Kind kind = kind_of(info.type);
        if (!pieces.empty() && pieces.back().kind == kind)
            pieces.back().text += token;
        else
            pieces.push_back({kind, token});
    }
    return pieces;
}

namespace {

// Texts this short (about a thousand words each) are diffed at once: well under a frame's time
// and without a pool thread, whose own malloc arena would stay resident.
constexpr qsizetype MAX_CHARACTERS_DIFFED_AT_ONCE = 12000;

std::vector<DiffPiece> changes_worth_showing(const QString& before, const QString& after) {
    // The check can use the untrimmed texts, since trimming drops only whitespace, which holds no
    // words; the diff uses the trimmed ones so that leading or trailing whitespace shows no
    // change.
    return worth_showing_changes(before, after) ? word_diff(before.trimmed(), after.trimmed())
                                                : std::vector<DiffPiece>{};
}

} // namespace

QFuture<std::vector<DiffPiece>> changes_in_background(const QString& before, const QString& after) {
    // std::function needs a copyable callable, so the promise is shared with the task.
    auto promise = std::make_shared<QPromise<std::vector<DiffPiece>>>();
    QFuture<std::vector<DiffPiece>> future = promise->future();
    // Started here, so a waiter sees a running future until the task calls finish(); on the short
    // path the future is already finished when it is returned.
    promise->start();
    // The lambda holds its own copies of both texts, so the caller's strings may go away while a
    // pool thread works.
    auto work = [promise, before, after] {
        promise->addResult(changes_worth_showing(before, after));
        promise->finish();
    };
    // Sizes are in UTF-16 units: 5000 + 6000 = 11000 runs here at once, while 8000 + 5000 = 13000
    // goes to the pool.
    if (before.size() + after.size() <= MAX_CHARACTERS_DIFFED_AT_ONCE)
        work();
    else
        QThreadPool::globalInstance()->start(work);
    return future;
}
