#pragma once
// The clipboard as the program's own code reads and writes it (Copy result, auto-copy, the text
// an action runs on). Under a Wayland compositor whose clipboard the OS layer reaches directly
// this goes through the OS layer, so copies in native windows and writes meant for them work
// whatever window has the focus; elsewhere through the toolkit's clipboard.

#include <QString>

// Puts `text` on the clipboard as an ordinary copy.
void copy_to_clipboard(const QString& text);

// The same, but only when the clipboard does not hold `text` already: each write is a new entry
// for clipboard-history tools.
void copy_to_clipboard_unless_there(const QString& text);

// The clipboard's text now, untrimmed; empty when the owner marks it as secret (a password
// manager's copy: such a text is never sent anywhere) or it cannot be read.
QString clipboard_text_unless_secret();

// Whether the toolkit's clipboard owner marks its content as secret (a password manager's copy):
// such a text is never sent anywhere.
bool clipboard_marked_secret();
