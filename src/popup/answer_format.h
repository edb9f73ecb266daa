#pragma once
// How the result box shows an answer: Markdown rendered in the popup's colours, the same answer
// as plain text without its marks, and the word changes against the copied text.

#include <QString>
#include <QStringView>
#include <vector>

#include "popup/word_diff.h"

class QTextDocument;

// Replaces the document's content with `markdown` rendered for the popup's small dark box: links
// in its accent colour, code blocks wrapped on a darker ground, tables on a dark grid with padded
// cells, quotes indented by QUOTE_INDENT per level (the box paints their bar), headings sized for
// the box, room after paragraphs.
inline constexpr int QUOTE_INDENT = 12;
void render_markdown(QTextDocument& document, const QString& markdown);

// Where the settled part of a growing Markdown text ends: the start of the last whole line that
// begins a new top-level paragraph or heading after an empty line, outside code fences. Whatever is
// appended, the text before it renders the same. 0 when there is no such line, or when the text
// holds something that can change earlier blocks (a link reference definition, an HTML block).
qsizetype settled_markdown_end(QStringView markdown);

// Whether `markdown` is cheap enough to render as Markdown on the GUI thread. Qt's reader costs
// about a block's length times its inline spans (it lays the block out again at each span), and
// laying out one block costs its length: a block (a paragraph, an item, a line of code) of more
// than MAX_MARKDOWN_BLOCK characters or MAX_MARKDOWN_MARKS emphasis, code or link marks, or a text
// of more than MAX_MARKDOWN_TEXT characters, is not.
inline constexpr qsizetype MAX_MARKDOWN_BLOCK = 2000;
inline constexpr qsizetype MAX_MARKDOWN_MARKS = 120;
inline constexpr qsizetype MAX_MARKDOWN_TEXT = 6000;
bool is_light_markdown(QStringView markdown, qsizetype max_text = MAX_MARKDOWN_TEXT);

// Renders a Markdown text that grows while it streams: the settled part is rendered once and kept,
// only the rest is rendered again on each call, so a render costs the newest paragraphs, not the
// whole answer. The document ends up as render_markdown would leave it, as long as every part it
// renders in one go is light (is_light_markdown). From the first part that is not, the rest of the
// answer is shown as plain text, appended a slice per call and cut into blocks of at most
// PLAIN_BLOCK characters (at a space where there is one), so that no call lays out a long block.
class StreamingMarkdown {
public:
    // At most about this many characters of settled text are rendered by one call, so that a
    // burst of text is shown over several turns of the event loop.
    static constexpr qsizetype MAX_SETTLED_PER_RENDER = 8000;
    // Plain text: characters appended by one call, and the longest block shown.
    static constexpr qsizetype MAX_PLAIN_PER_RENDER = 4000;
    static constexpr qsizetype PLAIN_BLOCK = 2000;

    explicit StreamingMarkdown(QTextDocument& document);

    // Shows `markdown`; when it does not continue the text of the last call, renders it anew.
    // Returns false when only part of the settled text was rendered (the document then ends at
    // the settled point reached): call again to go on.
    bool render(const QString& markdown);
    // Forgets what was rendered; the next render starts from an empty document.
    void reset();
    // Whether the answer is shown as plain text from some point on (it was not light there).
    bool is_plain() const { return _plain; }

private:
    void replace_from(int position, const QString& markdown);
    void switch_to_plain();
    bool render_plain(const QString& markdown);

    QTextDocument& _document;
    QString _settled;           // the text rendered and kept
    int _settled_position = 0;  // where its rendering ends in the document
    bool _plain = false;        // the text after the settled Markdown goes in as plain text
    qsizetype _plain_block = 0; // characters in the last plain block
};

// The text a reader sees in rendered `markdown`: no emphasis marks, hashes or link targets; list
// items keep a bullet or their number, one block per line. A text with a block that is not light
// comes back as it is. Safe on any thread.
QString markdown_as_plain_text(const QString& markdown);

// Replaces the document's content with the changes: removed text struck through on dark red,
// inserted text on dark green, the rest as it is.
void render_changes(QTextDocument& document, const std::vector<DiffPiece>& pieces);
