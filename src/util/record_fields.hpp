// One table of a record's fields, in the order they are written, drives both its reader and its
// writer, so each key is spelled once:
//
//   constexpr auto kFields = std::tuple{util::field("runId", &UsageRun::run_id), ...};
//   ordered_json j; util::write_fields(j, run, kFields);
//   util::ObjectReader r(value, "struct UsageRun"); util::read_fields(r, run, kFields);
//
// A plain member is required when read; a std::optional member is optional and, when absent, is
// left out of the written object. A member with its own to_json() is written through it.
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

}  // namespace detail

// Writes the fields in the table's order.
template <class R, class... T>
void write_fields(ordered_json& j, const R& record, const std::tuple<Field<R, T>...>& fields) {
    std::apply([&](const auto&... f) { (detail::write_field(j, record, f), ...); }, fields);
}

// Reads the fields in the table's order; the reader keeps the first failure.
template <class R, class... T>
void read_fields(ObjectReader& r, R& record, const std::tuple<Field<R, T>...>& fields) {
    std::apply([&](const auto&... f) { (detail::read_field(r, record, f), ...); }, fields);
}

}  // namespace nuvak::util
