#pragma once
// How the result box shows an answer: Markdown rendered in the popup's colours, the same answer
// as plain text without its marks, and the word changes against the copied text.

#include <QString>
#include <vector>

#include "popup/word_diff.h"

class QTextDocument;

// Replaces the document's content with `markdown` rendered (headings, emphasis, lists, code,
// links in the popup's accent colour).
void render_markdown(QTextDocument& document, const QString& markdown);

// The text a reader sees in rendered `markdown`: no emphasis marks, hashes or link targets; list
// items keep a bullet or their number, one block per line.
QString markdown_as_plain_text(const QString& markdown);

// Replaces the document's content with the changes: removed text struck through on dark red,
// inserted text on dark green, the rest as it is.
void render_changes(QTextDocument& document, const std::vector<DiffPiece>& pieces);
