// Strict JSON reading shared by the dispatcher and every record reader.
//
// nlohmann-json is the document model; this layer adds what it does not check by itself:
// duplicate keys are refused, integers are told apart from floats and range-checked, and every
// refusal has one wording ("invalid type: null, expected a string", "missing field `x`").
//
// Three hot paths read or write JSON without a document, each a twin of this reader that must
// refuse and write exactly what it does, each beside its reference and held to it by one shared
// table of cases:
// - the listing reader (services/storage/listing_reader.cpp) reads run.json and the patient index
//   event by event; its tests run every shape and every damage of those files through it and
//   through parse_strict and compare outcome and text;
// - the compact engine-line reader (SidecarMessage::parse, services/engine/engine_protocol.cpp)
//   reads the engine's own {"id","type","payload"} shape and hands any other line to the
//   whole-line reading; its tests hold every line of their table to the whole-line reading;
// - the ledger's canonical text (services/ledger/ledger_chain.cpp) is written straight into one
//   buffer; its tests hold it byte for byte to the library's sorted compact dump
//   (canonical_text_through_library) over a table of entries and escapes.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvak {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace util {

// The deepest nesting of arrays and objects parse_strict accepts.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses one JSON document in time linear in its length. Refuses a byte order mark, trailing text
// (a NUL byte included), invalid UTF-8, objects that repeat a key and nesting deeper than
// kMaxJsonDepth.
std::expected<json, std::string> parse_strict(std::string_view text);

// The same reading, refusals and texts, keeping the members of every object in the order the
// text has them: for values passed on unchanged (an engine's payload, a package's settings).
std::expected<ordered_json, std::string> parse_strict_ordered(std::string_view text);

// The top-level members of a text shaped like one object: each key (read as parse_strict reads
// it, so an escaped key is the key it spells) with its value's text, in the text's order, a
// repeated key kept each time. None when the text is not shaped like one object. Only the shape is
// judged here; a value is judged by parse_strict when it is read.
using MemberTexts = std::vector<std::pair<std::string, std::string_view>>;
std::optional<MemberTexts> object_members(std::string_view text);

// The member an object text is refused for: a key given twice, or the first member whose value
// parse_strict refuses. Empty when the text is not shaped like an object or no one member is at
// fault (a refusal of the text around the members).
std::string refused_member(std::string_view text);
std::string refused_member(const MemberTexts& members);

// Serialises without ever throwing: invalid UTF-8 in strings becomes U+FFFD.
std::string dump_safe(const json& value, int indent = -1);
std::string dump_safe(const ordered_json& value, int indent = -1);

// "null", "boolean `true`", "integer `5`", "floating point `5.0`", "string \"x\"", "sequence",
// "map".
std::string describe(const json& value);
std::string describe(const ordered_json& value);

// "invalid type: {what was found}, expected {expected}".
std::string invalid_type(const json& found, std::string_view expected);
std::string invalid_type(const ordered_json& found, std::string_view expected);

std::expected<std::string, std::string> read_string(const json& v);
std::expected<bool, std::string> read_bool(const json& v);
std::expected<std::uint32_t, std::string> read_u32(const json& v);
std::expected<std::uint64_t, std::string> read_u64(const json& v);
std::expected<std::int64_t, std::string> read_i64(const json& v);
std::expected<double, std::string> read_f64(const json& v);
std::expected<std::vector<std::string>, std::string> read_string_list(const json& v);

// The readers above for either kind of value (a call's arguments are read in order); read_value
// picks them. Defined for json and ordered_json. The public readers stay single functions, as
// callers hand them on as readers.
namespace detail {
template <class Json>
std::expected<std::string, std::string> read_string(const Json& v);
template <class Json>
std::expected<bool, std::string> read_bool(const Json& v);
template <class T, class Json>
std::expected<T, std::string> read_integer(const Json& v, std::string_view name);
template <class Json>
std::expected<double, std::string> read_f64(const Json& v);
template <class Json>
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& v);
}  // namespace detail

// Reads the fields of one record object. The first failure is kept and every later read is a
// no-op, so a reader can be written as a straight sequence of field reads and one check at the end.
//
//   util::ObjectReader r(value, "a map");
//   auto id = r.required<std::string>("id");
//   auto note = r.optional<std::string>("note");
//   if (!r.ok()) return std::unexpected(r.error());
class ObjectReader {
  public:
    explicit ObjectReader(const json& value, std::string_view expected = "a map");

    template <class T>
    T required(std::string_view key);
    template <class T>
    std::optional<T> optional(std::string_view key);  // missing or null: absent

    // Refuse members other than the ones named so far (call after all reads).
    void deny_unknown_fields();

    bool ok() const { return !error_.has_value(); }
    const std::string& error() const { return *error_; }
    void fail(std::string message) {
        if (!error_) error_ = std::move(message);
    }

  private:
    const json* member(std::string_view key);
    template <class T>
    std::optional<T> convert(const json& v, std::string_view key);

    const json& value_;
    std::optional<std::string> error_;
    std::vector<std::string> seen_;
};

// `Json` is json or ordered_json. A record always reads a sorted value: an ordered one is
// converted first.
template <class T, class Json>
std::expected<T, std::string> read_value(const Json& v);

}  // namespace util
}  // namespace nuvak

#include "util/json_impl.hpp"
