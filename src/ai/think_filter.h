#pragma once
// Keeps a reasoning model's thinking out of its answer.
//
// Text between "<think>" and "</think>" is dropped; a block that is never closed drops everything
// after its opening tag. Tags may arrive split across any number of pieces: a piece's end that
// could still become a tag is held back until the next piece (or `finish`) decides. Whitespace
// before the first visible text is dropped when a thinking block stands next to it, so an answer
// does not start with the blank lines a model puts after its thinking.

#include <QString>

class ThinkFilter {
public:
    // The visible part of the next piece of the answer (may be empty).
    QString feed(const QString& piece);
    // The end of the answer: text held back that turned out not to be a tag.
    QString finish();
    // Inside a thinking block right now.
    bool thinking() const { return _inside; }
    // Some visible text has been returned.
    bool any_text() const { return _any_text; }

private:
    QString take_visible(const QString& text);

    QString _held;        // the end of the last piece that may be the start of a tag
    QString _leading;     // whitespace before any visible text
    bool _inside = false; // within <think> … </think>
    bool _seen = false;   // a thinking block came before any visible text
    bool _any_text = false;
};
