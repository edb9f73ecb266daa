#pragma once
// A bound on the nesting of JSON text, checked before the text is parsed: the parsed value's
// printing, comparison and copying recurse once per level, so a deep enough document (a hand-edited
// file, a hostile server) would exhaust the stack or take hours to print.

#include <string_view>

// The deepest nesting any JSON input may have: a document's own top-level object or array is
// level 1.
inline constexpr int MAX_JSON_DEPTH = 256;

// Whether no bracket of `text` opens more than `limit` levels deep. Brackets inside strings do not
// count. Scans the text once, without recursion; it says nothing about the text's validity (the
// parser does that).
bool json_depth_within(std::string_view text, int limit = MAX_JSON_DEPTH);
