// Reading of records that refuse members they do not know: the publisher's
// message feed and the message inbox. A record is an object with the named
// members or, as the generic reader of such records allows, an array of
// exactly its values in declaration order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace talvane::strict_record {

class Reader {
 public:
  Reader(const json::Ordered& value, std::string_view record, std::initializer_list<std::string_view> fields)
      : value_(value), record_(record), fields_(fields) {
    if (value.is_array()) {
      if (value.size() != fields_.size())
        error_ = "invalid length " + std::to_string(value.size()) + ", expected struct " + record_ + " with " +
                 std::to_string(fields_.size()) + " elements";
    } else if (value.is_object()) {
      for (const auto& [key, member] : value.items()) {
        bool known = false;
        for (auto f : fields_) known = known || f == key;
        if (!known) {
          error_ = "unknown field `" + key + "`, expected one of";
          for (std::size_t i = 0; i < fields_.size(); ++i) error_ += (i ? ", `" : " `") + std::string(fields_[i]) + "`";
          break;
        }
      }
    } else {
      error_ = "invalid type: " + json::describe(value) + ", expected struct " + record_;
    }
  }

  // Plain values through json::read; `custom` takes any reader
  // (const Ordered&) -> Result<void> for nested records.
  template <class T>
  Reader& required(std::string_view key, T& out) {
    return custom(key, true, [&out](const json::Ordered& v) { return json::read(v, out); });
  }
  template <class T>
  Reader& optional(std::string_view key, T& out) {
    return custom(key, false, [&out](const json::Ordered& v) { return json::read(v, out); });
  }
  template <class F>
  Reader& custom(std::string_view key, bool is_required, F&& read_value) {
    if (!error_.empty()) return *this;
    const json::Ordered* found = find(key);
    if (!found) {
      if (is_required) error_ = "missing field `" + std::string(key) + "` in struct " + record_;
      return *this;
    }
    if (auto r = read_value(*found); !r) error_ = r.error() + " (field `" + std::string(key) + "` of " + record_ + ")";
    return *this;
  }

  json::Result<void> finish() const {
    if (error_.empty()) return {};
    return std::unexpected(error_);
  }

 private:
  const json::Ordered* find(std::string_view key) const {
    if (value_.is_array()) {
      for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] == key) return &value_[i];
      return nullptr;
    }
    auto it = value_.find(std::string(key));
    return it == value_.end() ? nullptr : &*it;
  }

  const json::Ordered& value_;
  std::string record_;
  std::vector<std::string_view> fields_;
  std::string error_;
};

}  // namespace talvane::strict_record
