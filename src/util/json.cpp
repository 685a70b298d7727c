#include "util/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>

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

// Builds the document from the parser's events as the library's own DOM reader does, and adds
// the strict checks where they cost nothing extra: a key is looked up in the object being built
// (that object is the set of keys seen so far, so a duplicate is found in one lookup, never by
// rescanning), and nesting is counted on the stack of open containers.
class StrictDomReader {
  public:
    explicit StrictDomReader(json& root) : root_(root) { open_.reserve(16); }

    bool null() { return place(nullptr) != nullptr; }
    bool boolean(bool v) { return place(v) != nullptr; }
    bool number_integer(json::number_integer_t v) { return place(v) != nullptr; }
    bool number_unsigned(json::number_unsigned_t v) { return place(v) != nullptr; }
    bool number_float(json::number_float_t v, const std::string& /*text*/) {
        return place(v) != nullptr;
    }
    bool string(std::string& v) { return place(v) != nullptr; }
    bool binary(json::binary_t& v) { return place(std::move(v)) != nullptr; }

    bool start_object(std::size_t /*size*/) { return open(json::value_t::object); }
    bool start_array(std::size_t /*size*/) { return open(json::value_t::array); }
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
        if (!inserted) {
            error_ = "duplicate field `" + k + "`";
            return false;
        }
        member_ = &it->second;
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& e) {
        error_ = strip_exception_prefix(e.what());
        return false;
    }

    const std::optional<std::string>& error() const { return error_; }

  private:
    bool open(json::value_t type) {
        // Deeper documents are refused before they exist: every later reader and writer of a
        // value (serialising, copying, redacting) may walk it recursively.
        if (open_.size() >= kMaxJsonDepth) {
            error_ = fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
            return false;
        }
        open_.push_back(place(type));
        return true;
    }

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
    std::optional<std::string> error_;
};

// The same reading for a document that keeps its members in the order of the text. The library's
// ordered object looks every key up by scanning and copies its members whenever it grows (its keys
// are const), so an object is collected here first: members are appended to a list of its own,
// duplicates are found by a short scan while the object is small and through a set once it is
// not, and the finished list moves into the object in one go, sized once.
class OrderedDomReader {
  public:
    explicit OrderedDomReader(ordered_json& root) : root_(root) { frames_.resize(16); }

    bool null() { return place(nullptr) != nullptr; }
    bool boolean(bool v) { return place(v) != nullptr; }
    bool number_integer(ordered_json::number_integer_t v) { return place(v) != nullptr; }
    bool number_unsigned(ordered_json::number_unsigned_t v) { return place(v) != nullptr; }
    bool number_float(ordered_json::number_float_t v, const std::string& /*text*/) {
        return place(v) != nullptr;
    }
    bool string(std::string& v) { return place(std::move(v)) != nullptr; }
    bool binary(ordered_json::binary_t& v) { return place(std::move(v)) != nullptr; }

    bool start_object(std::size_t /*size*/) { return open(ordered_json::value_t::object); }
    bool start_array(std::size_t /*size*/) { return open(ordered_json::value_t::array); }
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

    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& e) {
        error_ = strip_exception_prefix(e.what());
        return false;
    }

    const std::optional<std::string>& error() const { return error_; }

  private:
    static constexpr std::size_t kScanLimit = 16;

    struct Frame {
        ordered_json* value = nullptr;
        std::vector<std::pair<std::string, ordered_json>> members;  // objects only
        std::unordered_set<std::string> keys;  // filled once the object reaches kScanLimit
    };

    bool duplicate(const std::string& k) {
        error_ = "duplicate field `" + k + "`";
        return false;
    }

    bool open(ordered_json::value_t type) {
        if (depth_ >= kMaxJsonDepth) {
            error_ = fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
            return false;
        }
        ordered_json* value = place(type);
        // Frames are kept for reuse, so their lists keep their room from one object to the next.
        // Growing the stack moves the lists, and the values they hold stay where they are.
        if (depth_ == frames_.size()) frames_.resize(frames_.size() * 2);
        frames_[depth_++].value = value;
        return true;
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
    // Values and members are pointed to inside the lists, so growing the stack must move them.
    static_assert(std::is_nothrow_move_constructible_v<Frame>);
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    ordered_json* member_ = nullptr;
    std::optional<std::string> error_;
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

}  // namespace

std::expected<json, std::string> parse_strict(std::string_view text) {
    // The parser would skip a byte order mark silently; JSON texts must not carry one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("byte order mark at the start of the text");
    json result;
    StrictDomReader reader(result);
    const bool ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
    if (const auto& error = reader.error()) return std::unexpected(*error);
    if (!ok) return std::unexpected("parse error");  // every refusal above names itself
    if (auto nul = trailing_nul(text)) return std::unexpected(std::move(*nul));
    return result;
}

std::expected<ordered_json, std::string> parse_strict_ordered(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("byte order mark at the start of the text");
    ordered_json result;
    OrderedDomReader reader(result);
    const bool ok = ordered_json::sax_parse(text.begin(), text.end(), &reader,
                                            ordered_json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
    if (const auto& error = reader.error()) return std::unexpected(*error);
    if (!ok) return std::unexpected("parse error");
    if (auto nul = trailing_nul(text)) return std::unexpected(std::move(*nul));
    return result;
}

std::string dump_safe(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string dump_safe(const ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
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
