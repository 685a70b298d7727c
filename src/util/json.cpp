#include "util/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>

#include "util/json_nested.hpp"
#include "util/json_shape.hpp"

namespace nuvak::util {

namespace {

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

// What both strict readers share: the parser's events for scalars and for opening containers,
// the depth limit, and every refusal in its one wording. `Derived` places values (`place`),
// opens containers once the depth is checked (`enter`), says how deep it is (`depth`) and reads
// keys and container ends its own way.
template <class Derived, class Json>
class StrictReader {
  public:
    bool null() { return self().place(nullptr) != nullptr; }
    bool boolean(bool v) { return self().place(v) != nullptr; }
    bool number_integer(typename Json::number_integer_t v) { return self().place(v) != nullptr; }
    bool number_unsigned(typename Json::number_unsigned_t v) { return self().place(v) != nullptr; }
    bool number_float(typename Json::number_float_t v, const std::string& /*text*/) {
        return self().place(v) != nullptr;
    }
    // The parser clears its token before the next one, so the text can move into the value.
    bool string(std::string& v) { return self().place(std::move(v)) != nullptr; }
    bool binary(typename Json::binary_t& v) { return self().place(std::move(v)) != nullptr; }

    bool start_object(std::size_t /*size*/) { return open(Json::value_t::object); }
    bool start_array(std::size_t /*size*/) { return open(Json::value_t::array); }

    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& e) {
        error_ = strip_exception_prefix(e.what());
        return false;
    }

    const std::optional<std::string>& error() const { return error_; }

  protected:
    bool duplicate(const std::string& k) {
        error_ = "duplicate field `" + k + "`";
        return false;
    }

  private:
    Derived& self() { return static_cast<Derived&>(*this); }

    bool open(typename Json::value_t type) {
        // Deeper documents are refused before they exist: every later reader and writer of a
        // value (serialising, copying, redacting) may walk it recursively.
        if (self().depth() >= kMaxJsonDepth) {
            error_ = fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
            return false;
        }
        self().enter(type);
        return true;
    }

    std::optional<std::string> error_;
};

// Builds the document from the parser's events as the library's own DOM reader does, and adds
// the strict checks where they cost nothing extra: a key is looked up in the object being built
// (that object is the set of keys seen so far, so a duplicate is found in one lookup, never by
// rescanning), and nesting is counted on the stack of open containers.
class StrictDomReader : public StrictReader<StrictDomReader, json> {
  public:
    explicit StrictDomReader(json& root) : root_(root) { open_.reserve(16); }

    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    bool key(std::string& k) {
        auto& members = open_.back()->get_ref<json::object_t&>();
        auto [it, inserted] = members.try_emplace(k);
        if (!inserted) return duplicate(k);
        member_ = &it->second;
        return true;
    }

  private:
    friend class StrictReader<StrictDomReader, json>;

    std::size_t depth() const { return open_.size(); }
    void enter(json::value_t type) { open_.push_back(place(type)); }

    template <class Value>
    json* place(Value&& v) {
        if (open_.empty()) {
            root_ = json(std::forward<Value>(v));
            return &root_;
        }
        json* parent = open_.back();
        if (parent->is_array()) {
            auto& items = parent->get_ref<json::array_t&>();
            items.emplace_back(std::forward<Value>(v));
            return &items.back();
        }
        *member_ = json(std::forward<Value>(v));
        return member_;
    }

    json& root_;
    std::vector<json*> open_;
    json* member_ = nullptr;
};

// The same reading for a document that keeps its members in the order of the text. The library's
// ordered object looks every key up by scanning and copies its members whenever it grows (its keys
// are const), so an object is collected here first: members are appended to a list of its own,
// duplicates are found by a short scan while the object is small and through a set once it is
// not, and the finished list moves into the object in one go, sized once.
class OrderedDomReader : public StrictReader<OrderedDomReader, ordered_json> {
  public:
    explicit OrderedDomReader(ordered_json& root, std::size_t enclosing = 0)
        : root_(root), enclosing_(enclosing) {
        frames_.reserve(16);
    }

    bool end_object() {
        Frame& f = frames_[depth_ - 1];
        auto& object = f.value->get_ref<ordered_json::object_t&>();
        object.reserve(f.members.size());
        for (auto& [k, v] : f.members) object.emplace_back(std::move(k), std::move(v));
        f.members.clear();
        f.keys.clear();
        --depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }

    bool key(std::string& k) {
        Frame& f = frames_[depth_ - 1];
        if (f.members.size() < kScanLimit) {
            for (const auto& m : f.members)
                if (m.first == k) return duplicate(k);
        } else {
            if (f.keys.empty())
                for (const auto& m : f.members) f.keys.insert(m.first);
            if (!f.keys.insert(k).second) return duplicate(k);
        }
        f.members.emplace_back(std::move(k), nullptr);
        member_ = &f.members.back().second;
        return true;
    }

  private:
    friend class StrictReader<OrderedDomReader, ordered_json>;

    static constexpr std::size_t kScanLimit = 16;

    struct Frame {
        ordered_json* value = nullptr;
        std::vector<std::pair<std::string, ordered_json>> members;  // objects only
        std::unordered_set<std::string> keys;  // filled once the object reaches kScanLimit
    };

    std::size_t depth() const { return enclosing_ + depth_; }

    void enter(ordered_json::value_t type) {
        ordered_json* value = place(type);
        // Frames are made only as deep as the text goes (a page's call is shallow), then kept for
        // reuse, so their lists keep their room from one object to the next. Growing the stack
        // moves the lists, and the values they hold stay where they are.
        if (depth_ == frames_.size()) frames_.emplace_back();
        frames_[depth_++].value = value;
    }

    template <class Value>
    ordered_json* place(Value&& v) {
        if (depth_ == 0) {
            root_ = ordered_json(std::forward<Value>(v));
            return &root_;
        }
        ordered_json* parent = frames_[depth_ - 1].value;
        if (parent->is_array()) {
            auto& items = parent->get_ref<ordered_json::array_t&>();
            items.emplace_back(std::forward<Value>(v));
            return &items.back();
        }
        *member_ = ordered_json(std::forward<Value>(v));
        return member_;
    }

    ordered_json& root_;
    const std::size_t enclosing_;  // containers around the text, counted against the limit
    // Values and members are pointed to inside the lists, so growing the stack must move them.
    static_assert(std::is_nothrow_move_constructible_v<Frame>);
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    ordered_json* member_ = nullptr;
};

// The parser reads a NUL byte as the end of the text, so whatever follows one would be ignored.
// A NUL is never part of a JSON text (strings must escape it), so one found after a successful
// read is where the parser stopped early: refused like any other trailing text.
std::optional<std::string> trailing_nul(std::string_view text) {
    const auto at = text.find('\0');
    if (at == std::string_view::npos) return std::nullopt;
    const auto before = text.substr(0, at);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto line_start = before.rfind('\n');
    const auto column = line_start == std::string_view::npos ? at + 1 : at - line_start;
    return fmt::format(
        "parse error at line {}, column {}: syntax error while parsing value - unexpected NUL "
        "byte; expected end of input",
        line, column);
}

template <class Json, class Reader, class... ReaderArgs>
std::expected<Json, std::string> parse_with(std::string_view text, ReaderArgs... reader_args) {
    // The parser would skip a byte order mark silently; JSON texts must not carry one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("byte order mark at the start of the text");
    Json result;
    Reader reader(result, reader_args...);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
    if (const auto& error = reader.error()) return std::unexpected(*error);
    if (!ok) return std::unexpected("parse error");  // every refusal above names itself
    if (auto nul = trailing_nul(text)) return std::unexpected(std::move(*nul));
    return result;
}

}  // namespace

std::expected<json, std::string> parse_strict(std::string_view text) {
    return parse_with<json, StrictDomReader>(text);
}

std::expected<ordered_json, std::string> parse_strict_ordered(std::string_view text) {
    return parse_with<ordered_json, OrderedDomReader>(text);
}

std::expected<ordered_json, std::string> parse_strict_ordered_nested(std::string_view text,
                                                                     std::size_t enclosing) {
    return parse_with<ordered_json, OrderedDomReader>(text, enclosing);
}

std::string dump_safe(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string dump_safe(const ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

template <class Json>
std::string describe_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.template get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", v.template get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.template get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(v.template get<double>()));
        case Json::value_t::string:
            return "string " + dump_safe(v);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "unknown";
    }
}

template <class Json>
std::string invalid_type_of(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_value(found), expected);
}

}  // namespace

std::string describe(const json& v) {
    return describe_value(v);
}
std::string describe(const ordered_json& v) {
    return describe_value(v);
}
std::string invalid_type(const json& found, std::string_view expected) {
    return invalid_type_of(found, expected);
}
std::string invalid_type(const ordered_json& found, std::string_view expected) {
    return invalid_type_of(found, expected);
}

namespace detail {

template <class Json>
std::expected<std::string, std::string> read_string(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.template get_ref<const std::string&>();
}

template <class Json>
std::expected<bool, std::string> read_bool(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.template get<bool>();
}

template <class T, class Json>
std::expected<T, std::string> read_integer(const Json& v, std::string_view name) {
    if (v.is_number_unsigned()) {
        auto u = v.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(
                fmt::format("invalid value: integer `{}`, expected {}", u, name));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.template get<std::int64_t>();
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

template <class Json>
std::expected<double, std::string> read_f64(const Json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.template get<double>();
}

template <class Json>
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& v) {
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

// Both kinds of value.
template std::expected<std::string, std::string> read_string(const json&);
template std::expected<std::string, std::string> read_string(const ordered_json&);
template std::expected<bool, std::string> read_bool(const json&);
template std::expected<bool, std::string> read_bool(const ordered_json&);
template std::expected<std::uint32_t, std::string> read_integer<std::uint32_t>(const json&,
                                                                               std::string_view);
template std::expected<std::uint32_t, std::string> read_integer<std::uint32_t>(const ordered_json&,
                                                                               std::string_view);
template std::expected<std::uint64_t, std::string> read_integer<std::uint64_t>(const json&,
                                                                               std::string_view);
template std::expected<std::uint64_t, std::string> read_integer<std::uint64_t>(const ordered_json&,
                                                                               std::string_view);
template std::expected<std::int64_t, std::string> read_integer<std::int64_t>(const json&,
                                                                             std::string_view);
template std::expected<std::int64_t, std::string> read_integer<std::int64_t>(const ordered_json&,
                                                                             std::string_view);
template std::expected<double, std::string> read_f64(const json&);
template std::expected<double, std::string> read_f64(const ordered_json&);
template std::expected<std::vector<std::string>, std::string> read_string_list(const json&);
template std::expected<std::vector<std::string>, std::string> read_string_list(const ordered_json&);

}  // namespace detail

std::expected<std::string, std::string> read_string(const json& v) {
    return detail::read_string(v);
}
std::expected<bool, std::string> read_bool(const json& v) {
    return detail::read_bool(v);
}
std::expected<std::uint32_t, std::string> read_u32(const json& v) {
    return detail::read_integer<std::uint32_t>(v, "u32");
}
std::expected<std::uint64_t, std::string> read_u64(const json& v) {
    return detail::read_integer<std::uint64_t>(v, "u64");
}
std::expected<std::int64_t, std::string> read_i64(const json& v) {
    return detail::read_integer<std::int64_t>(v, "i64");
}
std::expected<double, std::string> read_f64(const json& v) {
    return detail::read_f64(v);
}
std::expected<std::vector<std::string>, std::string> read_string_list(const json& v) {
    return detail::read_string_list(v);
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

std::optional<MemberTexts> object_members(std::string_view t) {
    using json_shape::skip_space;
    MemberTexts members;
    std::size_t i = skip_space(t, 0);
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    i = skip_space(t, i + 1);
    if (i < t.size() && t[i] == '}')
        return skip_space(t, i + 1) == t.size() ? std::optional(members) : std::nullopt;
    for (;;) {
        if (i >= t.size() || t[i] != '"') return std::nullopt;
        std::size_t key_end = json_shape::skip_text(t, i);
        if (key_end == std::string_view::npos) return std::nullopt;
        auto key = parse_strict(t.substr(i, key_end - i));
        if (!key || !key->is_string()) return std::nullopt;
        i = skip_space(t, key_end);
        if (i >= t.size() || t[i] != ':') return std::nullopt;
        i = skip_space(t, i + 1);
        std::size_t value_end = json_shape::skip_value(t, i);
        if (value_end == std::string_view::npos || value_end == i) return std::nullopt;
        members.emplace_back(key->get<std::string>(), t.substr(i, value_end - i));
        i = skip_space(t, value_end);
        if (i < t.size() && t[i] == ',') {
            i = skip_space(t, i + 1);
            continue;
        }
        if (i < t.size() && t[i] == '}' && skip_space(t, i + 1) == t.size()) return members;
        return std::nullopt;
    }
}

std::string refused_member(const MemberTexts& members) {
    std::unordered_set<std::string_view> seen;
    for (const auto& [key, value] : members)
        if (!seen.insert(key).second) return key;
    for (const auto& [key, value] : members)
        if (!parse_strict(value)) return key;
    return {};
}

std::string refused_member(std::string_view text) {
    auto members = object_members(text);
    return members ? refused_member(*members) : std::string();
}

}  // namespace nuvak::util
