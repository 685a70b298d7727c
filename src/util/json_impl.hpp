// Template parts of util/json.hpp.
#pragma once

namespace nuvak::util {

// Picks the reader for T at compile time: strings, bools, doubles and string lists go to their
// detail readers, and the three integer widths share read_integer with a name for its refusal
// text. A json or ordered_json T is returned as a converted copy. Any other T must supply a static
// from_json(const json&), and an ordered value is converted to json before that call.
template <class T, class Json>
std::expected<T, std::string> read_value(const Json& v) {
    static_assert(std::is_same_v<Json, json> || std::is_same_v<Json, ordered_json>);
    if constexpr (std::is_same_v<T, std::string>)
        return detail::read_string(v);
    else if constexpr (std::is_same_v<T, bool>)
        return detail::read_bool(v);
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return detail::read_integer<std::uint32_t>(v, "u32");
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return detail::read_integer<std::uint64_t>(v, "u64");
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return detail::read_integer<std::int64_t>(v, "i64");
    else if constexpr (std::is_same_v<T, double>)
        return detail::read_f64(v);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return detail::read_string_list(v);
    else if constexpr (std::is_same_v<T, json> || std::is_same_v<T, ordered_json>)
        return T(v);
    else if constexpr (std::is_same_v<Json, json>)
        // Records provide: static std::expected<T, std::string> from_json(const json&).
        return T::from_json(v);
    else
        return T::from_json(json(v));
}

// The key is not used; a refusal keeps the first error through fail and yields nullopt.
template <class T>
std::optional<T> ObjectReader::convert(const json& v, std::string_view key) {
    (void)key;
    auto r = read_value<T>(v);
    if (!r) {
        fail(r.error());
        return std::nullopt;
    }
    return std::move(*r);
}

// The key goes into seen_ even when an earlier read failed, so deny_unknown_fields still knows it.
// Every failure returns a default T, so callers read on and check ok() once.
template <class T>
T ObjectReader::required(std::string_view key) {
    seen_.emplace_back(key);
    if (error_) return T{};
    const json* m = member(key);
    if (!m) {
        fail("missing field `" + std::string(key) + "`");
        return T{};
    }
    auto r = convert<T>(*m, key);
    return r ? std::move(*r) : T{};
}

template <class T>
std::optional<T> ObjectReader::optional(std::string_view key) {
    seen_.emplace_back(key);
    if (error_) return std::nullopt;
    const json* m = member(key);
    // A missing member and an explicit null both read as absent without any error.
    if (!m || m->is_null()) return std::nullopt;
    return convert<T>(*m, key);
}

}  // namespace nuvak::util
