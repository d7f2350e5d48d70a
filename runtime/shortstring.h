// Length-prefixed strings of at most N bytes (N <= 255). A longer value is
// cut to N when stored. Bytes are code page 437 characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

template <std::size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "a short string holds 1 to 255 bytes");

 public:
  static constexpr std::size_t capacity = N;

  ShortString() = default;
  ShortString(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose
  ShortString(const char* s) { assign(std::string_view(s)); }
  template <std::size_t M>
  ShortString(const ShortString<M>& other) {
    assign(other.view());
  }

  ShortString& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  ShortString& operator=(const char* s) {
    assign(std::string_view(s));
    return *this;
  }
  template <std::size_t M>
  ShortString& operator=(const ShortString<M>& other) {
    assign(other.view());
    return *this;
  }

  void assign(std::string_view s) {
    length_ = static_cast<uint8_t>(std::min(s.size(), N));
    if (length_) std::memmove(data_, s.data(), length_);
  }
  void clear() { length_ = 0; }

  // Appends as much as fits; the rest is cut.
  ShortString& append(std::string_view s) {
    std::size_t n = std::min(s.size(), N - length_);
    if (n) std::memmove(data_ + length_, s.data(), n);
    length_ = static_cast<uint8_t>(length_ + n);
    return *this;
  }
  ShortString& append(char c) { return append(std::string_view(&c, 1)); }
  template <std::size_t M>
  ShortString& append(const ShortString<M>& s) {
    return append(s.view());
  }
  ShortString& operator+=(std::string_view s) { return append(s); }
  ShortString& operator+=(char c) { return append(c); }

  // Cuts to at most n bytes.
  void truncate(std::size_t n) {
    if (n < length_) length_ = static_cast<uint8_t>(n);
  }

  std::size_t size() const { return length_; }
  std::size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }

  // 0-based access to the bytes.
  char& operator[](std::size_t i) { return data_[i]; }
  char operator[](std::size_t i) const { return data_[i]; }
  uint8_t byte(std::size_t i) const { return static_cast<uint8_t>(data_[i]); }

  const char* data() const { return data_; }
  char* data() { return data_; }
  // The clamp never changes the value; it tells the optimiser the bound.
  std::string_view view() const { return std::string_view(data_, length_ <= N ? length_ : N); }
  std::string str() const { return std::string(data_, length_); }
  operator std::string_view() const { return view(); }  // NOLINT: implicit on purpose

  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }

 private:
  uint8_t length_ = 0;
  char data_[N] = {};
};

// A DOS path or file name as the door keeps one: at most 79 characters.
using PathString = ShortString<79>;
