// JSON for the program's own files and the pages' payloads.
//
// Reading is strict: more than kMaxDepth levels of nesting, a byte-order mark, a key given twice anywhere in the
// document, invalid UTF-8 or anything but white space after the top-level
// value makes the text invalid. Records are read member by member with
// StructReader, which skips unknown members and checks types exactly.
//
// Writing follows one set of rules for every file and payload: two-space
// pretty form for files, compact form for payloads, strings escaped only
// where JSON requires it, floats in the shortest form that reads back
// exactly (a whole number keeps ".0"; non-finite values are null).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace talvane::json {

// Objects keep their members sorted by key: for payloads built on the fly.
using Value = nlohmann::json;
// Objects keep their members in insertion order: for records.
using Ordered = nlohmann::ordered_json;

template <class T>
using Result = std::expected<T, std::string>;

// Arrays and objects nest at most this deep in any JSON the program reads;
// deeper text is refused while it is read, so neither reading nor writing
// it can exhaust the stack.
inline constexpr std::size_t kMaxDepth = 128;

// What a strict reading accepts beyond the grammar: deeper text, or more
// members (of objects and arrays, every level counted), is refused as soon
// as the reader meets the one too many.
struct Limits {
  std::size_t depth = kMaxDepth;
  std::size_t members = std::numeric_limits<std::size_t>::max();
};

// Asked about each member of the top-level object as soon as its value has
// been read, before the rest of the text; an error ends the reading with it.
using MemberCheck = std::function<Result<void>(std::string_view key, const Ordered& value)>;

// Reading takes time and memory in proportion to the text, whatever it
// holds: a repeated key is found by sorting each object's keys once it is
// closed, never by a search per key.
Result<Ordered> parse_strict(std::string_view text, const Limits& limits = {}, const MemberCheck& top_member = {});

// A service's reply: the plain JSON grammar (a key given twice keeps its
// last value) with the nesting limit. Errors are the reader's texts.
Result<Value> parse_reply(std::string_view text);

// Shortest round-trip decimal form of a double; "null" when not finite.
std::string format_float(double value);
// A double or null when the value is absent.
Ordered float_or_null(std::optional<double> value);

void append_escaped(std::string& out, std::string_view text);
std::string quote(std::string_view text);

std::string write_pretty(const Ordered& value);
std::string write_pretty(const Value& value);
std::string write_compact(const Ordered& value);
std::string write_compact(const Value& value);

// Describes a value's JSON kind for error texts ("string \"x\"", "null", ...).
std::string describe(const Ordered& value);

// Typed readers: each checks the exact JSON type and range.
Result<void> read(const Ordered& v, bool& out);
Result<void> read(const Ordered& v, std::string& out);
Result<void> read(const Ordered& v, std::uint64_t& out);
Result<void> read(const Ordered& v, std::uint32_t& out);
Result<void> read(const Ordered& v, std::uint8_t& out);
Result<void> read(const Ordered& v, std::int32_t& out);
Result<void> read(const Ordered& v, std::int64_t& out);

template <class T>
Result<void> read(const Ordered& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto r = read(v, inner); !r) return r;
  out = std::move(inner);
  return {};
}

template <class T>
Result<void> read(const Ordered& v, std::vector<T>& out) {
  if (!v.is_array()) return std::unexpected("invalid type: " + describe(v) + ", expected a sequence");
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& element : v) {
    T item{};
    if (auto r = read(element, item); !r) return r;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// Reads the members of one record. Unknown members are skipped; the first
// error wins and is reported by finish().
class StructReader {
 public:
  StructReader(const Ordered& value, std::string_view record_name);

  template <class T>
  StructReader& optional(std::string_view key, T& out) {
    return member(key, out, false);
  }
  template <class T>
  StructReader& required(std::string_view key, T& out) {
    return member(key, out, true);
  }
  Result<void> finish() const;

 private:
  template <class T>
  StructReader& member(std::string_view key, T& out, bool is_required) {
    if (!error_.empty()) return *this;
    auto it = value_.find(std::string(key));
    if (it == value_.end()) {
      if (is_required) error_ = "missing field `" + std::string(key) + "`";
      return *this;
    }
    if (auto r = read(*it, out); !r) error_ = r.error();
    return *this;
  }

  const Ordered& value_;
  std::string record_name_;
  std::string error_;
};

}  // namespace talvane::json
