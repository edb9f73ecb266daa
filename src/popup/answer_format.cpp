#include "popup/answer_format.h"

#include "core/scale.h"

#include <QColor>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <memory>

namespace {

const QColor LINK_COLOUR("#9998ff");
const QColor REMOVED_BACKGROUND("#5a1d22");
const QColor INSERTED_BACKGROUND("#1d4a2a");
const QColor CODE_BACKGROUND("#111114");
const QColor TABLE_GRID("#2e2e34");
// Heading sizes in the box, whose text is 13 px: a heading stands out without filling it.
constexpr int HEADING_PX[] = {17, 15, 14, 13, 13, 13};

// Qt's Markdown reader paints links in the application palette's link colour, a dark blue that
// cannot be read on the result box.
void colour_links(QTextDocument& document) {
    QTextCharFormat link;
    link.setForeground(LINK_COLOUR);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isAnchor())
                continue;
            QTextCursor cursor(&document);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(link);
        }
    }
}

// Code blocks wrap on a darker ground; headings get sizes for a small box; paragraphs, quotes and
// headings a little room below them (items of one list and lines of code stay close).
void style_blocks(QTextDocument& document) {
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        cursor.setPosition(block.position());
        QTextBlockFormat format = block.blockFormat();
        const int heading = format.headingLevel();
        const int quote = format.intProperty(QTextFormat::BlockQuoteLevel);
        if (quote > 0) {
            // The result box paints a bar in the room on the left.
            format.setLeftMargin(S(QUOTE_INDENT) * quote);
            format.setRightMargin(0);
        }
        if (format.nonBreakableLines()) {
            format.setNonBreakableLines(false);
            format.setBackground(CODE_BACKGROUND);
            format.setLeftMargin(0);
        } else if (!block.textList() && !cursor.currentTable() && !block.text().isEmpty()) {
            // An empty block stays plain: the streaming renderer tells by that where a part may
            // join it.
            format.setTopMargin(heading > 0 ? S(4) : 0);
            format.setBottomMargin(S(6));
        }
        cursor.setBlockFormat(format);
        if (heading > 0) {
            QTextCharFormat size;
            size.setProperty(QTextFormat::FontSizeAdjustment, 0);
            size.setProperty(QTextFormat::FontPixelSize, S(HEADING_PX[std::min(heading, 6) - 1]));
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(size);
        }
    }
}

// Tables: padded cells on a dark grid of single lines.
void style_tables(QTextFrame* frame) {
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            QTextTableFormat format = table->format();
            format.setBorder(1);
            format.setBorderBrush(TABLE_GRID);
            format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            format.setBorderCollapse(true);
            format.setCellSpacing(0);
            format.setCellPadding(S(4));
            format.setBottomMargin(S(6));
            table->setFormat(format);
        }
        style_tables(child);
    }
}

QString list_marker(const QTextBlock& block) {
    QTextList* list = block.textList();
    const QTextListFormat format = list->format();
    const QString indent(2 * std::max(0, format.indent() - 1), ' ');
    switch (format.style()) {
    case QTextListFormat::ListDisc:
    case QTextListFormat::ListCircle:
    case QTextListFormat::ListSquare:
        return indent + QStringLiteral("• ");
    default:
        return indent + list->itemText(block) + ' ';
    }
}

// Items of one list (nested ones included) and the lines of one code block follow each other
// line by line; other blocks are paragraphs with an empty line between them.
bool same_run(const QTextBlock& previous, const QTextBlock& block) {
    const QTextList* a = previous.textList();
    const QTextList* b = block.textList();
    if (a && b)
        return a == b || a->format().indent() > 1 || b->format().indent() > 1;
    return previous.blockFormat().nonBreakableLines() && block.blockFormat().nonBreakableLines();
}

bool is_blank(QStringView line) {
    return line.trimmed().isEmpty();
}

qsizetype run_length(QStringView text, QChar c) {
    qsizetype n = 0;
    while (n < text.size() && text[n] == c)
        ++n;
    return n;
}

bool is_list_marker(QStringView line) {
    if (line.isEmpty())
        return false;
    qsizetype marker = 0;
    if (line[0] == '-' || line[0] == '*' || line[0] == '+') {
        marker = 1;
    } else {
        while (marker < line.size() && marker < 10 && line[marker].isDigit())
            ++marker;
        if (marker == 0 || marker > 9 || marker == line.size() ||
            (line[marker] != '.' && line[marker] != ')'))
            return false;
        ++marker;
    }
    return marker == line.size() || line[marker] == ' ' || line[marker] == '\t';
}

bool is_thematic_break(QStringView line) {
    const QString compact = line.toString().remove(' ').remove('\t');
    return compact.size() >= 3 && (compact[0] == '-' || compact[0] == '*' || compact[0] == '_') &&
           run_length(compact, compact[0]) == compact.size();
}

// `[label]: target` defines a link that paragraphs before it may use.
bool is_reference_definition(QStringView line) {
    if (!line.startsWith('['))
        return false;
    const qsizetype close = line.indexOf(QStringLiteral("]:"));
    return close > 1;
}

// The length of the code fence `line` opens (its first character says which kind); 0 when it
// opens none.
qsizetype fence_length(QStringView line) {
    if (!line.startsWith(QStringLiteral("```")) && !line.startsWith(QStringLiteral("~~~")))
        return 0;
    return run_length(line, line[0]);
}

// A line that starts a block of its own in Qt's reader: a list item, a heading, a quote or a
// table row.
bool starts_block(QStringView line) {
    const QStringView body = line.mid(run_length(line, ' '));
    return is_list_marker(body) || body.startsWith('#') || body.startsWith('>') ||
           body.startsWith('|');
}

// Characters that open or close an inline span (emphasis, code, links, HTML, escapes).
bool is_span_mark(QChar c) {
    return c == '*' || c == '_' || c == '`' || c == '~' || c == '[' || c == '<' || c == '\\';
}

std::unique_ptr<QTextDocument> rendered(const QString& markdown) {
    auto document = std::make_unique<QTextDocument>();
    render_markdown(*document, markdown);
    return document;
}

} // namespace

bool is_light_markdown(QStringView markdown, qsizetype max_text) {
    if (max_text >= 0 && markdown.size() > max_text)
        return false;
    qsizetype block = 0;
    qsizetype marks = 0;
    bool in_fence = false;
    for (qsizetype start = 0; start <= markdown.size();) {
        qsizetype end = markdown.indexOf('\n', start);
        if (end < 0)
            end = markdown.size();
        const QStringView line = markdown.mid(start, end - start);
        const QStringView body = line.mid(run_length(line, ' '));
        const bool fence = fence_length(body) > 0;
        // Each line of code is a block; so is every list item, heading, quote line and table row.
        if (is_blank(line) || in_fence || fence || starts_block(line)) {
            block = 0;
            marks = 0;
        }
        in_fence = in_fence != fence;
        block += line.size();
        for (const QChar c : line)
            marks += is_span_mark(c) ? 1 : 0;
        if (block > MAX_MARKDOWN_BLOCK || marks > MAX_MARKDOWN_MARKS)
            return false;
        start = end + 1;
    }
    return true;
}

// One edit: Qt's reader inserts span by span, and outside an edit each insert lays the block out
// again (a long paragraph took seconds).
static void read_markdown(QTextDocument& document, const QString& markdown) {
    QTextCursor edit(&document);
    edit.beginEditBlock();
    document.setMarkdown(markdown);
    edit.endEditBlock();
}

void render_markdown(QTextDocument& document, const QString& markdown) {
    QTextCursor edit(&document);
    edit.beginEditBlock();
    read_markdown(document, markdown);
    colour_links(document);
    style_blocks(document);
    edit.endEditBlock();
    // A table's format set inside the edit did not stay.
    style_tables(document.rootFrame());
}

QString markdown_as_plain_text(const QString& markdown) {
    if (!is_light_markdown(markdown, -1))
        return markdown;
    QTextDocument document;
    read_markdown(document, markdown);
    QString text;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            text += same_run(block.previous(), block) ? "\n" : "\n\n";
        if (block.textList())
            text += list_marker(block);
        // A hard line break inside a paragraph comes as U+2028.
        text += block.text().replace(QChar::LineSeparator, '\n').replace(QChar::Nbsp, ' ');
    }
    return text;
}

void render_changes(QTextDocument& document, const std::vector<DiffPiece>& pieces) {
    document.clear();
    QTextCursor cursor(&document);
    for (const DiffPiece& piece : pieces) {
        QTextCharFormat format;
        if (piece.kind == DiffPiece::Kind::Removed) {
            format.setBackground(REMOVED_BACKGROUND);
            format.setFontStrikeOut(true);
        } else if (piece.kind == DiffPiece::Kind::Inserted) {
            format.setBackground(INSERTED_BACKGROUND);
        }
        QString text = piece.text;
        text.replace("\r\n", "\n").replace('\r', '\n');
        cursor.insertText(text, format);
    }
}

qsizetype settled_markdown_end(QStringView markdown) {
    qsizetype settled = 0;
    bool after_blank = false;
    bool after_break = false;
    QChar fence;
    qsizetype fence_size = 0;
    for (qsizetype start = 0;;) {
        const qsizetype end = markdown.indexOf('\n', start);
        if (end < 0)
            return settled; // the last line may still grow
        const QStringView line = markdown.mid(start, end - start);
        const qsizetype indent = run_length(line, ' ');
        const QStringView body = line.mid(indent);
        if (fence_size > 0) {
            if (indent <= 3 && run_length(body, fence) >= fence_size &&
                is_blank(body.mid(run_length(body, fence))))
                fence_size = 0;
        } else if (is_blank(line)) {
            after_blank = true;
            start = end + 1;
            continue;
        } else if (indent <= 3 && is_reference_definition(body)) {
            return 0;
        } else if (indent <= 3 && body.startsWith('<')) {
            // An HTML block may run past empty lines.
            return after_blank && indent == 0 ? start : settled;
        } else {
            // An indented line may continue a list item or an indented code block; a list
            // marker continues a list. After a thematic break the settled part would end in an
            // empty block, which the next part would merge into.
            if (after_blank && indent == 0 && !body.startsWith('\t') && !is_list_marker(body) &&
                !after_break)
                settled = start;
            after_break = is_thematic_break(line);
            fence_size = indent <= 3 ? fence_length(body) : 0;
            if (fence_size > 0)
                fence = body[0];
        }
        after_blank = false;
        start = end + 1;
    }
}

StreamingMarkdown::StreamingMarkdown(QTextDocument& document) : _document(document) {}

void StreamingMarkdown::reset() {
    _settled.clear();
    _settled_position = 0;
    _plain = false;
    _plain_block = 0;
    _document.clear();
}

bool StreamingMarkdown::render(const QString& markdown) {
    if (!markdown.startsWith(_settled))
        reset();
    if (_plain)
        return render_plain(markdown);
    const qsizetype settled_end = settled_markdown_end(markdown);
    if (settled_end < _settled.size())
        reset();
    qsizetype step_end = settled_end;
    if (settled_end - _settled.size() > MAX_SETTLED_PER_RENDER) {
        // The settled point of a prefix is one of the whole text. A single paragraph longer than
        // the limit is not light: it goes in as plain text.
        const qsizetype limited = settled_markdown_end(
            QStringView(markdown).left(_settled.size() + MAX_SETTLED_PER_RENDER));
        if (limited > _settled.size())
            step_end = limited;
    }
    if (step_end > _settled.size()) {
        // A slice is at most MAX_SETTLED_PER_RENDER long unless it is one long block.
        const QString part = markdown.mid(_settled.size(), step_end - _settled.size());
        if (!is_light_markdown(part, -1)) {
            switch_to_plain();
            return render_plain(markdown);
        }
        replace_from(_settled_position, part);
        // The next part joins the last block if that is empty; a rule or an empty code line would
        // take its format, so such a part stays unsettled and is rendered with the rest.
        const QTextBlock last = _document.lastBlock();
        if (!last.text().isEmpty() || last.blockFormat().properties().isEmpty()) {
            _settled = markdown.left(step_end);
            _settled_position = _document.characterCount() - 1;
            if (step_end < settled_end)
                return false;
        }
    }
    const QString rest = markdown.mid(_settled.size());
    if (!is_light_markdown(rest)) {
        switch_to_plain();
        return render_plain(markdown);
    }
    replace_from(_settled_position, rest);
    return true;
}

// What follows the settled Markdown is plain text from now on, in a block of its own.
void StreamingMarkdown::switch_to_plain() {
    _plain = true;
    _plain_block = 0;
    QTextCursor cursor(&_document);
    cursor.setPosition(_settled_position);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (_settled_position > 0)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    else
        cursor.setBlockFormat(QTextBlockFormat());
}

// Appends the next slice of plain text. A line longer than PLAIN_BLOCK is shown as several
// blocks, cut after a space once a block holds three quarters of that, else at the limit: laying
// out a block costs its length, and appending to it lays it out again.
bool StreamingMarkdown::render_plain(const QString& markdown) {
    const qsizetype end = std::min(markdown.size(), _settled.size() + MAX_PLAIN_PER_RENDER);
    QString text;
    text.reserve(end - _settled.size());
    for (qsizetype i = _settled.size(); i < end; ++i) {
        const QChar c = markdown[i];
        if (c == '\r')
            continue;
        text += c;
        ++_plain_block;
        if (c == '\n') {
            _plain_block = 0;
        } else if (_plain_block >= PLAIN_BLOCK ||
                   (_plain_block >= PLAIN_BLOCK * 3 / 4 && c.isSpace())) {
            text += '\n';
            _plain_block = 0;
        }
    }
    QTextCursor cursor(&_document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, QTextCharFormat());
    _settled = markdown.left(end);
    return end == markdown.size();
}

// Replaces the document from `position` (0 or the end of a block) to its end with `markdown`
// rendered.
void StreamingMarkdown::replace_from(int position, const QString& markdown) {
    if (position == 0) {
        render_markdown(_document, markdown);
        return;
    }
    const auto part = rendered(markdown);
    // The fragment's first block joins the block at `position`. Opening the part with an empty
    // block makes its own first block follow a paragraph break, which carries that block's
    // formats. The reader already opens a part with one before a rule or a table.
    // A part that is one plain empty block shows nothing (e.g. a code fence just opened).
    const QTextBlock first = part->begin();
    const bool plain_empty_start =
        first.text().isEmpty() && first.blockFormat().properties().isEmpty();
    if (!plain_empty_start)
        QTextCursor(part.get()).insertBlock(first.blockFormat(), first.charFormat());
    QTextCursor cursor(&_document);
    cursor.setPosition(position);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    if (plain_empty_start && !first.next().isValid())
        cursor.removeSelectedText();
    else
        cursor.insertFragment(QTextDocumentFragment(part.get()));
}
