/*
 * Runs tables of raw input and expected text through escape_log_text. Each row goes through
 * escaped(), which hands the function a view over a heap copy of exactly the input's length, and
 * the result is compared with the text that belongs in the log. The first table covers ASCII and
 * control bytes, the second UTF-8 sequences, and a last loop goes through the 256 single bytes.
 */
#include "core/log_escape.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

// The input in a buffer of exactly its size, so that AddressSanitizer sees a read past it.
std::string escaped(const std::string& input) {
  // For an empty input new char[0] still gives a non-null pointer, so the copy of zero bytes is
  // well defined.
  std::unique_ptr<char[]> exact(new char[input.size()]);
  std::memcpy(exact.get(), input.data(), input.size());
  return escape_log_text(std::string_view(exact.get(), input.size()));
}

TEST(escape_log_text, EscapesWhatCouldBreakTheLine) {
  const struct {
    const char* name;
    // A std::string rather than a char pointer, so that a row can hold a zero byte: "a\0b" is
    // built with its length of 3.
    std::string input;
    std::string written;
  } cases[] = {
      {"empty", "", ""},
      {"plain text", "download_acceptor - path=demo.ts", "download_acceptor - path=demo.ts"},
      {"tab kept", "id=a\trate=1", "id=a\trate=1"},
      {"line feed", "a\nb", "a\\nb"},
      {"carriage return", "a\rb", "a\\rb"},
      {"forged line", "x.ts\n[F] forged", "x.ts\\n[F] forged"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"escape sequence", "\x1b[2J", "\\x1b[2J"},
      {"other control bytes", std::string("\x01\x08\x0b\x0c\x1f", 5),
       "\\x01\\x08\\x0b\\x0c\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"backslash doubled", "a\\nb", "a\\\\nb"},
      {"trailing control byte", "end\n", "end\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, escaped(c.input)) << c.name;
}

// A refused sequence is escaped byte by byte, and plain text resumes right behind it: e2 82
// followed by x gives two escapes and then the x itself. Being well formed is not enough: c2 85, a
// C1 control, is escaped, while c2 a0, just above that range, is kept.
TEST(escape_log_text, KeepsWellFormedUtf8AndEscapesTheRest) {
  // clang-format off
  const struct {
    const char* name;
    // Some literals are split, as in "a\x80" "b", because a hex escape takes every hex digit that
    // follows it.
    std::string input;
    std::string written;
  } cases[] = {
      {"two bytes", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"no-break space", "\xc2\xa0", "\xc2\xa0"},
      {"three bytes", "\xe2\x82\xac 5", "\xe2\x82\xac 5"},
      {"ellipsis", "\xe2\x80\xa6", "\xe2\x80\xa6"},
      {"four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"stray continuation byte", "a\x80" "b", "a\\x80b"},
      {"lead byte at the end", "a\xc3", "a\\xc3"},
      {"cut-off sequence", "\xe2\x82x", "\\xe2\\x82x"},
      {"cut-off at the end", "\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong NUL", "\xc0\x80", "\\xc0\\x80"},
      {"overlong in two bytes", "\xc1\xbf", "\\xc1\\xbf"},
      {"overlong in three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"overlong in four bytes", "\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"never a lead byte", "\xf5\xff", "\\xf5\\xff"},
      {"good text after a bad byte", "\xff\xc3\xa9", "\\xff\xc3\xa9"},
      {"C1 next line", "a\xc2\x85" "b", "a\\xc2\\x85b"},
      {"C1 control sequence introducer", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"line separator", "a\xe2\x80\xa8" "b", "a\\xe2\\x80\\xa8b"},
      {"paragraph separator", "\xe2\x80\xa9", "\\xe2\\x80\\xa9"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(c.written, escaped(c.input)) << c.name;
}

// Every byte value alone: only tab and the printable ASCII characters but the backslash
// stand for themselves.
TEST(escape_log_text, EveryLoneByteIsOneCharacterOrAnEscape) {
  for (int b = 0; b < 256; ++b) {
    const std::string input(1, static_cast<char>(b));
    const std::string out = escaped(input);
    if (b == '\t' || (b >= 0x20 && b < 0x7f && b != '\\')) {
      EXPECT_EQ(input, out) << b;
    } else {
      // The doubled backslash passes here too. An empty result makes at() throw, so a dropped byte
      // also fails the test.
      EXPECT_EQ('\\', out.at(0)) << b;
      EXPECT_EQ(std::string::npos, out.find_first_of("\n\r")) << b;
    }
  }
}

}  // namespace
