#pragma once
// Word-level changes between the copied text and an answer.
//
// Texts are cut on Unicode word boundaries, so each word, each run of spaces, each line break and
// each punctuation mark is a token of its own (each CJK character too). The tokens are compared
// with dtl's sequence diff.

#include <QFuture>
#include <QString>
#include <QStringList>
#include <vector>

// Above this many words in either text the changes are not worked out.
inline constexpr int MAX_DIFF_WORDS = 20000;

struct DiffPiece {
    enum class Kind { Same, Removed, Inserted };
    Kind kind;
    QString text;
    bool operator==(const DiffPiece&) const = default;
};

// The tokens of `text` in order; joined they give `text` back.
QStringList word_tokens(const QString& text);

// Whether a token is a word: it holds a letter, a digit or a symbol such as an emoji.
bool is_word(const QString& token);

// Whether the answer is a set of changes to the copied text: both hold words, neither holds more
// than MAX_DIFF_WORDS, and at least a third of the words of the longer one are found in the
// other (compared without regard to letter case). A translation or a summary shares less.
bool worth_showing_changes(const QString& before, const QString& after);

// The pieces that turn `before` into `after`; neighbouring tokens of one kind are joined.
std::vector<DiffPiece> word_diff(const QString& before, const QString& after);

// The changes from `before` to `after` (word_diff of the trimmed texts); no pieces when
// worth_showing_changes says they are not worth showing. Long texts are diffed on a pool thread,
// since two of them take long enough to stall the popup; short ones at once.
QFuture<std::vector<DiffPiece>> changes_in_background(const QString& before, const QString& after);
