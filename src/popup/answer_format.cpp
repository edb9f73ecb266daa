#include "popup/answer_format.h"

#include <QColor>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

namespace {

const QColor LINK_COLOUR("#9998ff");
const QColor REMOVED_BACKGROUND("#5a1d22");
const QColor INSERTED_BACKGROUND("#1d4a2a");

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

} // namespace

void render_markdown(QTextDocument& document, const QString& markdown) {
    document.setMarkdown(markdown);
    colour_links(document);
}

QString markdown_as_plain_text(const QString& markdown) {
    QTextDocument document;
    document.setMarkdown(markdown);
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
