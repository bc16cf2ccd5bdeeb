/*
 * Tests the parsing of retransmission requests: a 12-byte header, a 16-bit count with two further
 * bytes, then sequence numbers of 2 or 4 bytes. The first table checks lengths and counts against
 * the bytes received, and the entry tests check byte order and that parsing leaves the buffer
 * alone. The last table passes parsed entries through for_each_entry, which hands them on in order
 * and tracks the longest run of consecutive numbers.
 */
#include <gtest/gtest.h>

#include "qos/ArqRequest.h"
#include "support/qos_test_support.h"

namespace {

struct parse_case {
  const char* name;
  bytes_t bytes;
  unsigned entry_size;
  ArqRequest::result result;
  // Signed, because it is the datagram length less the 12 header bytes: a single byte gives -11.
  int64_t body_length;
  // The count as read, reported even when the result is bad_count. It stays 0 when the datagram is
  // too short to hold it.
  uint16_t count;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const parse_case& c, std::ostream* os) { *os << c.name; }

class ArqRequestParse : public ::testing::TestWithParam<parse_case> {};

// The count is read only when it lies within the datagram, and the entries it announces
// must lie there too, whatever the count (no arithmetic that wraps lets a short one pass).
TEST_P(ArqRequestParse, ChecksTheCountAgainstTheBytesReceived) {
  const parse_case& c = GetParam();
  const auto buffer = datagram(c.bytes);  // exactly the bytes: ASan sees any read past them
  ArqRequest request(c.entry_size);
  // Runs first, since body_length and count report what this call found.
  EXPECT_EQ(request.parse(buffer->begin(), buffer->length), c.result);
  EXPECT_EQ(request.body_length(), c.body_length);
  EXPECT_EQ(request.count(), c.count);
}

const bytes_t header = hex("80 58 00 00 00 00 00 00 00 00 00 00");

// Takes the first argument by value, so the shared header stays as it is.
bytes_t with(bytes_t b, const bytes_t& more) {
  b.insert(b.end(), more.begin(), more.end());
  return b;
}

// The body must hold 4 bytes for the count plus count times the entry size. Of 28 bytes, 16 are
// body: three 4-byte entries need 4 + 12 = 16 and fit, four need 20 and fail. With 2-byte entries
// and a body of 8, two need 8 and fit, three need 10 and fail. The bytes 00 01 read as 256, as the
// count is little-endian.
INSTANTIATE_TEST_SUITE_P(
    Requests, ArqRequestParse,
    ::testing::Values(
        parse_case{"empty", {}, 4, ArqRequest::bad_length, -12, 0},
        parse_case{"one_byte", hex("80"), 4, ArqRequest::bad_length, -11, 0},
        parse_case{"header_only", header, 4, ArqRequest::bad_length, 0, 0},
        parse_case{"thirteen", with(header, hex("03")), 4, ArqRequest::bad_length, 1, 0},
        parse_case{"fifteen", with(header, hex("03 00 00")), 4, ArqRequest::bad_length, 3, 0},
        parse_case{"sixteen_count0", with(header, hex("00 00 00 00")), 4, ArqRequest::ok, 4, 0},
        parse_case{"sixteen_count1", with(header, hex("01 00 00 00")), 4, ArqRequest::bad_count,
                   4, 1},
        parse_case{"sixteen_count_max", with(header, hex("FF FF 00 00")), 4,
                   ArqRequest::bad_count, 4, 0xFFFF},
        parse_case{"twentyeight_count3", arq_request({1, 2, 3}), 4, ArqRequest::ok, 16, 3},
        parse_case{"twentyeight_count4",
                   with(header, hex("04 00 00 00  01 00 00 00  02 00 00 00  03 00 00 00")), 4,
                   ArqRequest::bad_count, 16, 4},
        parse_case{"short_entries_twenty_count2", arq_request({1, 2, 3, 4}, 2), 2, ArqRequest::ok,
                   12, 4},
        parse_case{"short_entries_twenty_count3", with(header, hex("03 00 00 00  01 00 02 00")),
                   2, ArqRequest::bad_count, 8, 3},
        parse_case{"short_entries_twenty_count2b", with(header, hex("02 00 00 00  01 00 02 00")),
                   2, ArqRequest::ok, 8, 2},
        parse_case{"count_big_endian", with(header, hex("00 01 00 00")), 2, ArqRequest::bad_count,
                   4, 256}),
    [](const ::testing::TestParamInfo<parse_case>& info) { return info.param.name; });

TEST(ArqRequestEntries, AreLittleEndianOfTheirWidth) {
  // AB CD fills the two bytes after the count. They must neither change the count of 2 nor be
  // taken for an entry, as entries start at byte 16.
  const auto wide = datagram(with(header, hex("02 00 AB CD  04 03 02 01  FF FF FF FF")));
  ArqRequest four(4);
  ASSERT_EQ(four.parse(wide->begin(), wide->length), ArqRequest::ok);
  EXPECT_EQ(four.entry(0), 0x01020304u);
  EXPECT_EQ(four.entry(1), 0xFFFFFFFFu);

  const auto narrow = datagram(with(header, hex("02 00 00 00  34 12 FF FF")));
  ArqRequest two(2);
  ASSERT_EQ(two.parse(narrow->begin(), narrow->length), ArqRequest::ok);
  EXPECT_EQ(two.entry(0), 0x1234u);
  EXPECT_EQ(two.entry(1), 0xFFFFu);
}

// The datagram is compared with a separate copy, so a parser that swapped bytes in place would be
// caught.
TEST(ArqRequestEntries, ParsingLeavesTheBytesAsReceived) {
  const bytes_t bytes = arq_request({0x01020304});
  const auto buffer = datagram(bytes);
  ArqRequest request(4);
  ASSERT_EQ(request.parse(buffer->begin(), buffer->length), ArqRequest::ok);
  EXPECT_EQ(bytes_t(buffer->begin(), buffer->begin() + buffer->length), bytes);
}

// One request with the expected number before and after it, and the longest run it should yield.
struct run_case {
  const char* name;
  uint32_t expected_before;
  std::vector<uint32_t> entries;
  unsigned entry_size;
  uint32_t max_burst;
  uint32_t expected_after;
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class ArqRequestRuns : public ::testing::TestWithParam<run_case> {};

TEST_P(ArqRequestRuns, ServesInOrderAndCountsTheLongestRun) {
  const run_case& c = GetParam();
  // The entries are encoded at the width under test, so the wrap rows go through the same byte
  // path as a received datagram.
  const auto buffer = datagram(arq_request(c.entries, c.entry_size));
  ArqRequest request(c.entry_size);
  // Fatal, since for_each_entry walks the entries that this call has checked.
  ASSERT_EQ(request.parse(buffer->begin(), buffer->length), ArqRequest::ok);
  uint32_t expected = c.expected_before;
  uint32_t max_burst = 0;
  std::vector<uint32_t> served;
  // expected and max_burst are updated in place. For 10, 11, 12, 40 with 0 expected, 10 starts
  // afresh, 11 and 12 continue it and make 2, 40 breaks the run, and 41 is expected next.
  request.for_each_entry(expected, max_burst, [&](uint32_t s) { served.push_back(s); });
  EXPECT_EQ(served, c.entries);
  EXPECT_EQ(max_burst, c.max_burst);
  EXPECT_EQ(expected, c.expected_after);
}

// In 7, 7, 8 the second 7 is not the expected 8 and ends the run, then 8 continues it and makes 1.
// The expected number must wrap at the entry width: after 0xFFFF in a 2-byte request it has to be
// 0, because 0x10000 could not match any entry.
INSTANTIATE_TEST_SUITE_P(
    Runs, ArqRequestRuns,
    ::testing::Values(
        // The run counts the numbers that continue the one before: n, n+1, n+2 make 2.
        run_case{"three_in_a_row_then_a_gap", 0, {10, 11, 12, 40}, 4, 2, 41},
        // The first number continues the last request.
        run_case{"continues_last_request", 10, {10, 11}, 4, 2, 12},
        run_case{"duplicates_break_the_run", 0, {7, 7, 8}, 4, 1, 9},
        run_case{"wraps_at_32_bits", 0xFFFFFFFE, {0xFFFFFFFE, 0xFFFFFFFF, 0}, 4, 3, 1},
        run_case{"wraps_at_16_bits", 0xFFFE, {0xFFFE, 0xFFFF, 0}, 2, 3, 1},
        run_case{"no_run", 0, {5, 3, 1}, 2, 0, 2}),
    [](const ::testing::TestParamInfo<run_case>& info) { return info.param.name; });

}  // namespace
