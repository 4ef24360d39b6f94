/*
 * Turns JSON text into documents, documents into text, and parsed values into typed fields. Both
 * parse functions hand a SAX handler to read_with, which runs the library's parser: StrictBuilder
 * assembles an insertion-ordered document on its own stack, while ReplySax adds a depth count to
 * the library's builder. A handler stops the parse by returning false, and its `error` text
 * becomes the Result's error. Writing goes through one recursive function shared by both document
 * types. Typed reads word their failures with describe, and StructReader holds the first one until
 * finish is called.
 */
#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <algorithm>

#include <fmt/format.h>

namespace talvane::json {
namespace {

std::string too_deep(std::size_t depth) { return fmt::format("JSON nested deeper than {} levels", depth); }

// The library's DOM builder with the nesting limit and a copy of the
// parser's error text: for service replies (a repeated key keeps its last
// value, in a sorted object).
class ReplySax : public nlohmann::detail::json_sax_dom_parser<Value> {
  using Base = nlohmann::detail::json_sax_dom_parser<Value>;

 public:
  // `false` turns the library's exceptions off, so a syntax error comes back as a false return
  // instead of a throw.
  explicit ReplySax(Value& root) : Base(root, false) {}

  // Hides the base method rather than overriding it. That works because the parser is a template
  // on the handler's type and calls these directly. enter() runs first, so a refused object never
  // reaches the document.
  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    error = ex.what();
    return Base::parse_error(position, token, ex);
  }

  std::string error;

 private:
  bool enter() {
    // With a limit of 128, the 128th nested container is accepted and the 129th ends the parse.
    if (++depth_ <= kMaxDepth) return true;
    error = too_deep(kMaxDepth);
    return false;
  }

  std::size_t depth_ = 0;
};

// Builds the strict reader's document. The members of an open object wait
// in a plain vector (a key that can be moved, unlike the object's own
// const keys, so growing it never copies a value); once the object closes,
// its keys are sorted by index to find a repeated one, and the members move
// into the object in their order.
class StrictBuilder {
 public:
  // Both arguments are held by reference and must outlive the builder.
  StrictBuilder(const Limits& limits, const MemberCheck& top_member) : limits_(limits), top_member_(top_member) {}

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(std::int64_t v) { return place(v); }
  bool number_unsigned(std::uint64_t v) { return place(v); }
  bool number_float(double v, const std::string&) { return place(v); }
  bool string(std::string& v) { return place(std::move(v)); }
  bool binary(Ordered::binary_t& v) { return place(Ordered::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(true); }
  bool key(std::string& k) {
    // The null is a placeholder: the value comes in a later event, and place() writes it into this
    // last member.
    stack_.back().members.emplace_back(std::move(k), nullptr);
    return true;
  }
  bool end_object() {
    // The frame leaves the stack before place() runs, so that the finished object lands in its
    // parent, or becomes the root if there is none.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (auto repeated = first_repeated(frame.members)) {
      error = "duplicate field `" + frame.members[*repeated].first + "`";
      return false;
    }
    Ordered object = Ordered::object();
    // Appends to the vector underneath the ordered object. The object's own emplace searches all
    // earlier keys on each call, which would make a large object quadratic; the keys are already
    // known to be distinct here.
    auto& members = static_cast<Ordered::object_t::Container&>(object.get_ref<Ordered::object_t&>());
    members.reserve(frame.members.size());
    for (auto& [k, v] : frame.members) members.emplace_back(std::move(k), std::move(v));
    return place(std::move(object));
  }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() {
    Ordered array = Ordered::array();
    array.get_ref<Ordered::array_t&>() = std::move(stack_.back().elements);
    stack_.pop_back();
    return place(std::move(array));
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    error = ex.what();
    return false;
  }

  Ordered root;
  std::string error;

 private:
  struct Frame {
    bool object = false;
    std::vector<std::pair<std::string, Ordered>> members;
    Ordered::array_t elements;
  };

  bool open(bool object) {
    // The stack holds one frame per open container, so its size is the current depth. A depth
    // limit of 0 would still accept a lone scalar.
    if (stack_.size() >= limits_.depth) {
      error = too_deep(limits_.depth);
      return false;
    }
    stack_.push_back(Frame{.object = object});
    return true;
  }

  // Every finished value passes through here, scalars at once and containers when they close. It
  // becomes the root, an array element or the value of the last key.
  bool place(Ordered value) {
    if (stack_.empty()) {
      root = std::move(value);
      return true;
    }
    // The count runs over the whole document and leaves out the root. {"a":[1,2]} counts three: 1,
    // 2, then the array as it closes.
    if (++members_ > limits_.members) {
      error = fmt::format("JSON holds more than {} members", limits_.members);
      return false;
    }
    Frame& frame = stack_.back();
    if (!frame.object) {
      frame.elements.push_back(std::move(value));
      return true;
    }
    auto& [k, slot] = frame.members.back();
    slot = std::move(value);
    // Only members of a top-level object are checked; a nested container is checked once complete,
    // when just the outer frame is left. Repeated keys are looked for when the object closes, so
    // the check may see the same key twice.
    if (stack_.size() != 1 || !top_member_) return true;
    if (auto checked = top_member_(k, slot); !checked) {
      error = checked.error();
      return false;
    }
    return true;
  }

  // The index of the first member (in document order) whose key an
  // earlier member already has. The keys are sorted by their hash (a run
  // of equal hashes, rare unless made so on purpose, by the keys
  // themselves), so the search takes n log n steps whatever the keys.
  std::optional<std::size_t> first_repeated(const std::vector<std::pair<std::string, Ordered>>& members) {
    if (members.size() < 2) return std::nullopt;
    // The buffer is a member so that its memory is reused from one object to the next.
    order_.resize(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) order_[i] = {std::hash<std::string>{}(members[i].first), i};
    std::sort(order_.begin(), order_.end());
    std::optional<std::size_t> first;
    for (auto run = order_.begin(); run != order_.end();) {
      auto end = std::find_if(run, order_.end(), [&](const auto& entry) { return entry.first != run->first; });
      if (end - run > 1) {
        // Indices ascend within the run; equal keys keep that order.
        std::stable_sort(run, end, [&](const auto& a, const auto& b) {
          return members[a.second].first < members[b.second].first;
        });
        // Equal keys are now neighbours, and the later one of a pair is the repeat. The smallest
        // such index wins across all runs: for keys a, b, a, b the repeats are 2 and 3, so `a` at
        // index 2 is reported.
        for (auto it = run + 1; it != end; ++it)
          if (members[it->second].first == members[(it - 1)->second].first && (!first || it->second < *first))
            first = it->second;
      }
      run = end;
    }
    return first;
  }

  const Limits& limits_;
  const MemberCheck& top_member_;
  std::vector<Frame> stack_;
  std::vector<std::pair<std::size_t, std::size_t>> order_;  // a key's hash, its index
  std::size_t members_ = 0;
};

// `root` must be the document that `sax` builds into; it is moved out on success.
template <class J, class Sax>
Result<J> read_with(std::string_view text, Sax& sax, J& root) {
  // The final `true` makes the parser insist on the end of the text after the value, white space
  // aside.
  bool ok = J::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok || root.is_discarded()) {
    return std::unexpected(sax.error.empty() ? std::string("invalid JSON") : sax.error);
  }
  return std::move(root);
}

// Appends `v` to `out`. `indent` is the level of the line `v` starts on, so children go one level
// deeper and the closing bracket returns to it.
template <class J>
void write_value(std::string& out, const J& v, int indent, bool pretty) {
  auto newline = [&](int level) {
    if (!pretty) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += fmt::format("{}", v.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += fmt::format("{}", v.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out += format_float(v.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      append_escaped(out, v.template get_ref<const std::string&>());
      return;
    // JSON has no form for raw bytes, so a binary value is written as null.
    case nlohmann::json::value_t::binary:
      out += "null";
      return;
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& element : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(indent + 1);
        write_value(out, element, indent + 1, pretty);
      }
      newline(indent);
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      // Members come out in the container's own order: sorted by key for Value, as inserted for
      // Ordered.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(indent + 1);
        append_escaped(out, it.key());
        out += pretty ? ": " : ":";
        write_value(out, it.value(), indent + 1, pretty);
      }
      newline(indent);
      out.push_back('}');
      return;
    }
  }
}

template <class J>
std::string write(const J& v, bool pretty) {
  std::string out;
  write_value(out, v, 0, pretty);
  return out;
}

Result<void> type_error(const Ordered& v, std::string_view expected) {
  return std::unexpected("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// Unsigned storage has to be tested first, because is_number_integer is true for it as well. `out`
// is written only on success. A float is refused even when whole: 1e3 is reported as floating
// point `1000.0`.
template <class Int>
Result<void> read_integer(const Ordered& v, Int& out, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Compared in 64 bits before narrowing, so 300 read as u8 is refused (limit 255) instead of
    // wrapping to 44.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", u, name));
    out = static_cast<Int>(u);
    return {};
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    // The parser uses signed storage for integers written with a minus sign, so in parsed text
    // even -0 is refused for an unsigned field.
    if constexpr (std::is_unsigned_v<Int>) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", s, name));
    } else {
      if (s < static_cast<std::int64_t>(std::numeric_limits<Int>::min()))
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", s, name));
      out = static_cast<Int>(s);
      return {};
    }
  }
  return type_error(v, name);
}

}  // namespace

Result<Ordered> parse_strict(std::string_view text, const Limits& limits, const MemberCheck& top_member) {
  // The library's parser silently skips this mark, so it has to be refused beforehand.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the value");
  StrictBuilder builder(limits, top_member);
  return read_with<Ordered>(text, builder, builder.root);
}

// Unlike parse_strict, sets no limit on the number of members.
Result<Value> parse_reply(std::string_view text) {
  Value root;
  ReplySax sax(root);
  return read_with<Value>(text, sax, root);
}

// Takes the shortest round-trip digits from to_chars and lays them out again: plain notation for
// middling sizes, an exponent for the rest. The longest scientific form of a double has 24
// characters, so the buffer is ample.
std::string format_float(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  // from_chars rejects a leading plus, so that sign is skipped; a minus is read as part of the
  // number.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

  // 1234.5 arrives as "1.2345e+03": digits "12345", n = 5, k = 3 - 4 = -1, kk = 4, so the point
  // goes after the fourth digit.
  const int n = static_cast<int>(digits.size());
  const int k = exponent - (n - 1);  // value = digits * 10^k
  const int kk = n + k;              // position of the decimal point
  // Whole numbers of up to 16 digits. The ".0" makes the value read back as a float, not an
  // integer: 1e15 has kk = 16 and is written out in full, 1e16 has kk = 17 and becomes "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 0.00001 has kk = -4, giving four zeros after the point before the 1. At
    // 1e-6, kk is -5 and the exponent form takes over.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit before the point, so the exponent is kk - 1: 1.5e-7 has kk = -6 and prints as
    // "1.5e-7", without the zero padding of to_chars.
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

Ordered float_or_null(std::optional<double> value) {
  // Stores a real null, not a float that merely prints as one, so is_null() holds for the result.
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

// Adds the surrounding quotes too. Bytes from 0x80 up are copied unchanged, so UTF-8 text passes
// through without being checked.
void append_escaped(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the `< 0x20` test
    // below, breaking UTF-8 into escapes.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

std::string write_pretty(const Ordered& value) { return write(value, true); }
std::string write_pretty(const Value& value) { return write(value, true); }
std::string write_compact(const Ordered& value) { return write(value, false); }
std::string write_compact(const Value& value) { return write(value, false); }

// Scalars are shown with their value, containers by kind alone, which keeps the text short however
// large they are. Both integer storages read the same.
std::string describe(const Ordered& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", format_float(v.get<double>()));
    case nlohmann::json::value_t::string: return "string " + quote(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

// No conversions: 0, 1 and "true" are refused, and `out` keeps its value on an error.
Result<void> read(const Ordered& v, bool& out) {
  if (!v.is_boolean()) return type_error(v, "a boolean");
  out = v.get<bool>();
  return {};
}

Result<void> read(const Ordered& v, std::string& out) {
  if (!v.is_string()) return type_error(v, "a string");
  out = v.get<std::string>();
  return {};
}

// The last argument is the type name shown in the error text; the range comes from the type of
// `out`.
Result<void> read(const Ordered& v, std::uint64_t& out) { return read_integer(v, out, "u64"); }
Result<void> read(const Ordered& v, std::uint32_t& out) { return read_integer(v, out, "u32"); }
Result<void> read(const Ordered& v, std::uint8_t& out) { return read_integer(v, out, "u8"); }
Result<void> read(const Ordered& v, std::int32_t& out) { return read_integer(v, out, "i32"); }
Result<void> read(const Ordered& v, std::int64_t& out) { return read_integer(v, out, "i64"); }

// Keeps a reference to `value`, which must outlive the reader, but its own copy of the name.
StructReader::StructReader(const Ordered& value, std::string_view record_name)
    : value_(value), record_name_(record_name) {
  // An error set here turns the later optional and required calls into no-ops. Without it, a
  // record with only optional members would accept a non-object.
  if (!value.is_object()) error_ = "invalid type: " + describe(value) + ", expected struct " + record_name_;
}

// Members read before the first error have already been written to their targets, so the caller
// must check this result before using them.
Result<void> StructReader::finish() const {
  if (error_.empty()) return {};
  // The constructor's text already names the record and goes out as it is. Others get the name
  // added: "missing field `id`" in a record called Key becomes "missing field `id` in struct Key".
  if (error_.find("expected struct") != std::string::npos) return std::unexpected(error_);
  return std::unexpected(error_ + " in struct " + record_name_);
}

}  // namespace talvane::json
