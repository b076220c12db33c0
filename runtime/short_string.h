// ShortString: an 8-bit string with a length byte and a declared maximum;
// longer values are cut on assignment, never grown.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>


template <int N>
struct ShortString {
  static_assert(N >= 1 && N <= 255, "a ShortString holds 1 to 255 characters");
  static constexpr int kMax = N;

  // Record fields (at most 80 characters) carry a zero filler beyond their
  // length. The 255-character texts (lines, paths) are never written whole,
  // and zeroing their room would cost more than reading a line.
  static constexpr bool kZeroFilled = N < 255;

  uint8_t length = 0;
  char chars[N];

  // Constant, so that store files and records with static storage need no
  // work at start.
  constexpr ShortString() {
    if constexpr (kZeroFilled)
      for (char& c : chars) c = 0;
  }
  ShortString(std::string_view text) { Assign(text); }
  ShortString(const char* text) { Assign(std::string_view(text)); }
  template <int M>
  ShortString(const ShortString<M>& other) {
    Assign(other.view());
  }

  // Keeps the first N characters; the room beyond the length of a record
  // field is zeroed so that records written from it carry a zero filler.
  void Assign(std::string_view text) {
    size_t n = text.size() < size_t(N) ? text.size() : size_t(N);
    if (n > 0) std::memmove(chars, text.data(), n);
    if constexpr (kZeroFilled) std::memset(chars + n, 0, size_t(N) - n);
    length = uint8_t(n);
  }
  // Adds characters at the end, dropping whatever passes the maximum.
  void Append(std::string_view text) {
    size_t have = size_t(size());
    size_t room = size_t(N) - have;
    size_t n = text.size() < room ? text.size() : room;
    if (n > 0) std::memcpy(chars + have, text.data(), n);
    length = uint8_t(have + n);
  }
  void Append(char c) {
    if (size() < N) {
      length = uint8_t(size());
      chars[length++] = c;
    }
  }

  // A length byte read from a damaged file may claim more than the room:
  // the characters never reach beyond it.
  int size() const { return length < N ? length : N; }
  std::string_view view() const { return std::string_view(chars, size_t(size())); }
  bool empty() const { return length == 0; }
  // 0-based byte access.
  unsigned char operator[](int i) const { return static_cast<unsigned char>(chars[i]); }
};

// Equality is byte for byte and includes the length.
template <int N, int M>
bool operator==(const ShortString<N>& a, const ShortString<M>& b) {
  return a.view() == b.view();
}
template <int N>
bool operator==(const ShortString<N>& a, std::string_view b) {
  return a.view() == b;
}

using String = ShortString<255>;
using FileName = ShortString<79>;

// Joining gives at most 255 characters.
template <int N>
String operator+(const ShortString<N>& a, std::string_view b) {
  String joined(a.view());
  joined.Append(b);
  return joined;
}
template <int N, int M>
String operator+(const ShortString<N>& a, const ShortString<M>& b) {
  return a + b.view();
}
template <int N>
String operator+(std::string_view a, const ShortString<N>& b) {
  String joined(a);
  joined.Append(b.view());
  return joined;
}
