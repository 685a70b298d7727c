// One table of a record's fields, in the order they are written, drives both its reader and its
// writer, so each key is spelled once:
//
//   constexpr auto kFields = std::tuple{util::field("runId", &UsageRun::run_id), ...};
//   ordered_json j; util::write_fields(j, run, kFields);
//   util::ObjectReader r(value, "struct UsageRun"); util::read_fields(r, run, kFields);
//
// A plain member is required when read; a std::optional member is optional and, when absent, is
// left out of the written object. A member with its own to_json() is written through it. Three
// other kinds cover the records whose stored form says more than "present or left out":
//   nullable(key, &R::m)   the key is required but may be null; an absent member is written null;
//   defaulted(key, &R::m)  an absent or null key reads as the member's default; always written;
//   derived(key, &fn)      written as fn(record); read only to check it is there and well typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "util/json.hpp"

namespace nuvak::util {

template <class R, class T>
struct Field {
    std::string_view key;
    T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
    return {key, member};
}

// The key is always there; null stands for an absent value.
template <class R, class T>
struct NullableField {
    std::string_view key;
    std::optional<T> R::*member;
};

template <class R, class T>
constexpr NullableField<R, T> nullable(std::string_view key, std::optional<T> R::*member) {
    return {key, member};
}

// Read leniently (absent or null is the default), written always.
template <class R, class T>
struct DefaultedField {
    std::string_view key;
    T R::*member;
};

template <class R, class T>
constexpr DefaultedField<R, T> defaulted(std::string_view key, T R::*member) {
    return {key, member};
}

// A value the record computes from its members: what comes in is checked and then dropped.
template <class R, class T>
struct DerivedField {
    std::string_view key;
    T (*derive)(const R&);
};

template <class R, class T>
constexpr DerivedField<R, T> derived(std::string_view key, T (*derive)(const R&)) {
    return {key, derive};
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class R, class T>
void write_field(ordered_json& j, const R& record, const Field<R, T>& f) {
    const T& v = record.*(f.member);
    if constexpr (IsOptional<T>::value) {
        if (v) j[std::string(f.key)] = *v;
    } else if constexpr (requires { v.to_json(); }) {
        j[std::string(f.key)] = v.to_json();
    } else {
        j[std::string(f.key)] = v;
    }
}

template <class R, class T>
void read_field(ObjectReader& r, R& record, const Field<R, T>& f) {
    if constexpr (IsOptional<T>::value)
        record.*(f.member) = r.template optional<typename T::value_type>(f.key);
    else
        record.*(f.member) = r.template required<T>(f.key);
}

template <class R, class T>
void write_field(ordered_json& j, const R& record, const NullableField<R, T>& f) {
    const std::optional<T>& v = record.*(f.member);
    j[std::string(f.key)] = v ? ordered_json(*v) : ordered_json(nullptr);
}

template <class R, class T>
void read_field(ObjectReader& r, R& record, const NullableField<R, T>& f) {
    record.*(f.member) = std::nullopt;
    const json value = r.template required<json>(f.key);
    if (!r.ok() || value.is_null()) return;
    auto read = read_value<T>(value);
    if (!read)
        r.fail(read.error());
    else
        record.*(f.member) = std::move(*read);
}

template <class R, class T>
void write_field(ordered_json& j, const R& record, const DefaultedField<R, T>& f) {
    j[std::string(f.key)] = record.*(f.member);
}

template <class R, class T>
void read_field(ObjectReader& r, R& record, const DefaultedField<R, T>& f) {
    record.*(f.member) = r.template optional<T>(f.key).value_or(T{});
}

template <class R, class T>
void write_field(ordered_json& j, const R& record, const DerivedField<R, T>& f) {
    j[std::string(f.key)] = f.derive(record);
}

template <class R, class T>
void read_field(ObjectReader& r, R&, const DerivedField<R, T>& f) {
    (void)r.template required<T>(f.key);
}

}  // namespace detail

// Writes the fields in the table's order.
template <class R, class... F>
void write_fields(ordered_json& j, const R& record, const std::tuple<F...>& fields) {
    std::apply([&](const auto&... f) { (detail::write_field(j, record, f), ...); }, fields);
}

// Reads the fields in the table's order; the reader keeps the first failure.
template <class R, class... F>
void read_fields(ObjectReader& r, R& record, const std::tuple<F...>& fields) {
    std::apply([&](const auto&... f) { (detail::read_field(r, record, f), ...); }, fields);
}

}  // namespace nuvak::util
