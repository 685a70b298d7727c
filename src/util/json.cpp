#include "util/json.hpp"

#include <fmt/format.h>

#include <limits>
#include <set>

namespace nuvak::util {

namespace {

struct DuplicateKey {
    std::string key;
};

std::string strip_exception_prefix(const char* what) {
    std::string_view s(what);
    if (!s.empty() && s.front() == '[') {
        if (auto end = s.find("] "); end != std::string_view::npos) s.remove_prefix(end + 2);
    }
    return std::string(s);
}

std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::expected<json, std::string> parse_strict(std::string_view text) {
    // The parser would skip a byte order mark silently; JSON texts must not carry one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("byte order mark at the start of the text");
    std::vector<std::set<std::string>> keys;
    auto callback = [&keys](int /*depth*/, json::parse_event_t event, json& parsed) -> bool {
        switch (event) {
            case json::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case json::parse_event_t::key: {
                const auto& k = parsed.get_ref<const std::string&>();
                if (!keys.empty() && !keys.back().insert(k).second) throw DuplicateKey{k};
                break;
            }
            case json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            default:
                break;
        }
        return true;
    };
    try {
        return json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
    } catch (const DuplicateKey& d) {
        return std::unexpected("duplicate field `" + d.key + "`");
    } catch (const json::exception& e) {
        return std::unexpected(strip_exception_prefix(e.what()));
    }
}

std::string dump_safe(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(v.get<double>()));
        case json::value_t::string:
            return "string " + dump_safe(v);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "unknown";
    }
}

std::string invalid_type(const json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::expected<std::string, std::string> read_string(const json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::expected<bool, std::string> read_bool(const json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

namespace {

template <class T>
std::expected<T, std::string> read_integer(const json& v, std::string_view name) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(
                fmt::format("invalid value: integer `{}`, expected {}", u, name));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (i < 0)
                return std::unexpected(
                    fmt::format("invalid value: integer `{}`, expected {}", i, name));
            if (static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
                return std::unexpected(
                    fmt::format("invalid value: integer `{}`, expected {}", i, name));
        } else {
            if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
                return std::unexpected(
                    fmt::format("invalid value: integer `{}`, expected {}", i, name));
        }
        return static_cast<T>(i);
    }
    return std::unexpected(invalid_type(v, name));
}

}  // namespace

std::expected<std::uint32_t, std::string> read_u32(const json& v) {
    return read_integer<std::uint32_t>(v, "u32");
}
std::expected<std::uint64_t, std::string> read_u64(const json& v) {
    return read_integer<std::uint64_t>(v, "u64");
}
std::expected<std::int64_t, std::string> read_i64(const json& v) {
    return read_integer<std::int64_t>(v, "i64");
}

std::expected<double, std::string> read_f64(const json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}

std::expected<std::vector<std::string>, std::string> read_string_list(const json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto s = read_string(e);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

ObjectReader::ObjectReader(const json& value, std::string_view expected) : value_(value) {
    if (!value.is_object()) fail(invalid_type(value, expected));
}

const json* ObjectReader::member(std::string_view key) {
    if (error_) return nullptr;
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
}

void ObjectReader::deny_unknown_fields() {
    if (error_) return;
    for (auto it = value_.begin(); it != value_.end(); ++it) {
        bool known = false;
        for (const auto& s : seen_) known = known || s == it.key();
        if (!known) {
            fail(fmt::format("unknown field `{}`", it.key()));
            return;
        }
    }
}

}  // namespace nuvak::util
