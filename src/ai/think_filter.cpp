#include "ai/think_filter.h"

namespace {

const QString OPEN_TAG = QStringLiteral("<think>");
const QString CLOSE_TAG = QStringLiteral("</think>");

// Length of the longest end of `text` that is a proper start of `tag`.
qsizetype partial_tag_length(const QString& text, const QString& tag) {
    for (qsizetype n = std::min(text.size(), tag.size() - 1); n > 0; --n)
        if (QStringView(text).right(n) == QStringView(tag).left(n))
            return n;
    return 0;
}

bool is_blank(const QString& text) {
    for (QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

} // namespace

QString ThinkFilter::feed(const QString& piece) {
    QString text = std::exchange(_held, QString()) + piece;
    QString visible;
    while (!text.isEmpty()) {
        const QString& tag = _inside ? CLOSE_TAG : OPEN_TAG;
        const qsizetype at = text.indexOf(tag);
        if (at < 0) {
            const qsizetype partial = partial_tag_length(text, tag);
            _held = text.right(partial);
            if (!_inside)
                visible += take_visible(text.left(text.size() - partial));
            break;
        }
        if (!_inside) {
            visible += take_visible(text.left(at));
            if (!_any_text) {
                _seen = true;
                _leading.clear();
            }
        }
        _inside = !_inside;
        text.remove(0, at + tag.size());
    }
    return visible;
}

QString ThinkFilter::finish() {
    // An unclosed block keeps its text; held text outside one was no tag after all.
    QString rest = _inside ? QString() : take_visible(std::exchange(_held, QString()));
    _held.clear();
    if (!_any_text && !_seen)
        rest = std::exchange(_leading, QString()) + rest;
    if (!rest.isEmpty())
        _any_text = true;
    return rest;
}

QString ThinkFilter::take_visible(const QString& text) {
    if (_any_text)
        return text;
    if (is_blank(text)) {
        // Blank lines after thinking never show; before it, they wait to see what follows.
        if (!_seen)
            _leading += text;
        return {};
    }
    _any_text = true;
    if (_seen) {
        qsizetype start = 0;
        while (text.at(start).isSpace())
            ++start;
        return text.mid(start);
    }
    return std::exchange(_leading, QString()) + text;
}
