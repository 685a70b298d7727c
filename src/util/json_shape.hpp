// Reading a JSON text by its shape alone: where a value ends, without judging what it holds. For
// the few places that must find one member of a text the strict reader refuses (the id of an
// unreadable engine reply, the members of a page's call envelope); what a value holds is always
// judged by the strict reader, never here.
#pragma once

#include <cstddef>
#include <string_view>

namespace nuvak::json_shape {

inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline std::size_t skip_space(std::string_view t, std::size_t i) {
    while (i < t.size() && is_space(t[i])) ++i;
    return i;
}

// One past the closing quote of the text whose opening quote is at `i`, or npos.
inline std::size_t skip_text(std::string_view t, std::size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// One past the value that begins at `i`: a text to its closing quote, an array or object to its
// matching bracket (counted, never recursed into), anything else to the next delimiter; npos when
// the text ends first.
inline std::size_t skip_value(std::string_view t, std::size_t i) {
    if (i >= t.size()) return std::string_view::npos;
    if (t[i] == '"') return skip_text(t, i);
    if (t[i] != '{' && t[i] != '[') {
        while (i < t.size() && !is_space(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
        return i;
    }
    std::size_t depth = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '"') {
            i = skip_text(t, i);
            if (i == std::string_view::npos) return i;
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace nuvak::json_shape
