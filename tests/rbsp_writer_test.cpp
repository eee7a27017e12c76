/*
 * Checks bit-level writing of unsigned and signed Exp-Golomb codes and fixed-width fields, the
 * insertion of emulation prevention bytes, and the assembly of NAL units in a growing access unit
 * buffer. Expected results come from literal vectors or from small independent decoders here, so
 * writer and check share no code. Payload bits pass through a writer over guarded storage and are
 * read back from that storage after the trailing bits have flushed the last partial byte. The NAL
 * tests bind a writer to a buffer, append units and compare the resulting bytes and counters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bitstream/access_unit_buffer.h"
#include "bitstream/nal_unit_writer.h"
#include "bitstream/rbsp_writer.h"

using namespace zbhevc;

namespace {

// The writer's bits as a '0'/'1' string, pending bits included.
std::string bits_of(const RbspWriter& w) {
  std::string s;
  for (int i = 0; i < w.byte_count; ++i)
    for (int b = 7; b >= 0; --b) s += char('0' + ((w.buffer[i] >> b) & 1));
  // Pending bits sit right-aligned in current_byte: with free_bits at 5, bits 2 to 0 are printed.
  // With free_bits at 8 nothing is pending and the loop does not run.
  for (int b = 7 - w.free_bits; b >= 0; --b) s += char('0' + ((w.current_byte >> b) & 1));
  return s;
}

// Minimal MSB-first reader for checking what the writer produced.
struct BitReader {
  const uint8_t* data;
  int64_t pos = 0;
  // There is no bounds check, so the caller must not ask for more bits than were written. A width
  // of 0 returns 0 and leaves pos alone.
  uint64_t bits(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1);
    return v;
  }
  // Counts the zeros before the first 1, then adds that many suffix bits to 2^zeros - 1: 00101 has
  // two zeros and suffix 01, giving 3 + 1 = 4. The 64-bit arithmetic matters because a 32-zero
  // prefix yields values from 2^32 - 1 upwards.
  uint64_t ue() {
    int zeros = 0;
    while (bits(1) == 0) ++zeros;
    return (uint64_t(1) << zeros) - 1 + bits(zeros);
  }
  // Odd code numbers are positive and even ones zero or negative: 3 gives 2, 4 gives -2. INT32_MIN
  // comes from code number 2^32, which needs more than 32 bits.
  int64_t se() {
    uint64_t k = ue();
    return (k & 1) ? int64_t((k + 1) / 2) : -int64_t(k / 2);
  }
};

// The storage is 8 bytes longer than the capacity the writer is told, and filled with 0xEE so that
// a write past the end shows. The writer points into this object's vector, so a copy would still
// write to the original's storage.
struct TestWriter {
  std::vector<uint8_t> storage;
  RbspWriter w;
  explicit TestWriter(int capacity = 256) : storage(size_t(capacity) + 8, 0xEE) {
    rbsp_writer_init(&w, storage.data(), capacity);
  }
};

TEST(RbspWriter, ExpGolombCodes) {
  struct Case {
    bool is_signed;
    int64_t value;
    const char* code;
  };
  // The long codes are split into prefix, marker bit and suffix. Unsigned 65535 is the first value
  // with 16 leading zeros, since 65535 + 1 = 2^16; signed 65536 maps to 131071 and needs 17.
  const Case cases[] = {
      {.is_signed = false, .value = 0, .code = "1"},
      {.is_signed = false, .value = 1, .code = "010"},
      {.is_signed = false, .value = 2, .code = "011"},
      {.is_signed = false, .value = 3, .code = "00100"},
      {.is_signed = false,
       .value = 65535,
       .code = "0000000000000000"
               "1"
               "0000000000000000"},
      {.is_signed = false,
       .value = 65536,
       .code = "0000000000000000"
               "1"
               "0000000000000001"},
      {.is_signed = true, .value = 0, .code = "1"},
      {.is_signed = true, .value = 1, .code = "010"},
      {.is_signed = true, .value = -1, .code = "011"},
      {.is_signed = true, .value = 2, .code = "00100"},
      {.is_signed = true, .value = -2, .code = "00101"},
      {.is_signed = true,
       .value = 65536,
       .code = "00000000000000000"
               "1"
               "00000000000000000"},
  };
  for (const Case& c : cases) {
    TestWriter t;
    int length = c.is_signed ? rbsp_write_se(&t.w, int32_t(c.value)) : rbsp_write_ue(&t.w, uint32_t(c.value));
    EXPECT_EQ(bits_of(t.w), c.code) << (c.is_signed ? "se " : "ue ") << c.value;
    EXPECT_EQ(length, int(std::string(c.code).size())) << c.value;
  }
}

TEST(RbspWriter, ExpGolombCoversWholeRange) {
  // Values at the top of the ranges, where a short prefix field would wrap
  // or silently write 0.
  const uint32_t ue_values[] = {0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  const int32_t se_values[] = {65535, -65535, 65536, -65536, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  TestWriter t(1024);
  for (uint32_t v : ue_values) rbsp_write_ue(&t.w, v);
  for (int32_t v : se_values) rbsp_write_se(&t.w, v);
  // The value plus one is 2^32, which takes 33 bits after 32 zeros, hence 65. This code stays in
  // the stream and is read back last.
  EXPECT_EQ(rbsp_write_ue(&t.w, 0xFFFFFFFFu), 65);
  rbsp_write_trailing_bits(&t.w);
  ASSERT_FALSE(t.w.overflow);
  BitReader r{t.storage.data()};
  for (uint32_t v : ue_values) EXPECT_EQ(r.ue(), v);
  for (int32_t v : se_values) EXPECT_EQ(r.se(), v);
  EXPECT_EQ(r.ue(), 0xFFFFFFFFu);
}

TEST(RbspWriter, RandomMixRoundTrips) {
  std::mt19937 rng(1234);
  struct Item {
    int kind, n;
    int64_t value;
  };
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<Item> items;
    TestWriter t(4096);
    for (int i = 0; i < 200; ++i) {
      int kind = int(rng() % 3);
      int shift = int(rng() % 33);
      // Keeps the top 1 to 32 bits, so short and long codes both occur often. The lower limit of 1
      // avoids a shift by 64, which is undefined.
      uint64_t raw = (uint64_t(rng()) << 32 | rng()) >> (64 - std::max(shift, 1));
      Item it{kind, 0, 0};
      if (kind == 0) {
        // Widths run from 0 to 44 while raw has at most 32 bits, so wider fields also test leading
        // zeros.
        it.n = int(rng() % 45);
        it.value = it.n ? int64_t(raw & ((uint64_t(1) << it.n) - 1)) : 0;
        rbsp_write_bits(&t.w, it.n, uint64_t(it.value));
      } else if (kind == 1) {
        it.value = int64_t(uint32_t(raw));
        rbsp_write_ue(&t.w, uint32_t(it.value));
      } else {
        it.value = int32_t(uint32_t(raw));
        rbsp_write_se(&t.w, int32_t(it.value));
      }
      items.push_back(it);
    }
    // Taken before the trailing bits, so that it can be compared with the reader's position after
    // the last item.
    int64_t data_bits = rbsp_bit_count(&t.w);
    rbsp_write_trailing_bits(&t.w);
    ASSERT_FALSE(t.w.overflow);
    BitReader r{t.storage.data()};
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      int64_t got = it.kind == 0 ? int64_t(r.bits(it.n)) : it.kind == 1 ? int64_t(r.ue()) : r.se();
      ASSERT_EQ(got, it.value) << "trial " << trial << " item " << i << " kind " << it.kind;
    }
    EXPECT_EQ(r.pos, data_bits);
  }
}

TEST(RbspWriter, TrailingBitsAndWideFields) {
  TestWriter empty;
  rbsp_write_trailing_bits(&empty.w);
  ASSERT_EQ(empty.w.byte_count, 1);
  EXPECT_EQ(empty.storage[0], 0x80);

  TestWriter three;
  // 101 followed by the stop bit and four zeros is 1011 0000, or 0xB0.
  rbsp_write_bits(&three.w, 3, 5);
  rbsp_write_trailing_bits(&three.w);
  ASSERT_EQ(three.w.byte_count, 1);
  EXPECT_EQ(three.storage[0], 0xB0);
  EXPECT_EQ(three.w.free_bits, 8);

  TestWriter wide;
  rbsp_write_bits(&wide.w, 3, 7);
  rbsp_write_bits(&wide.w, 44, 0);
  EXPECT_EQ(rbsp_bit_count(&wide.w), 47);
  EXPECT_EQ(bits_of(wide.w), "111" + std::string(44, '0'));
}

TEST(RbspWriter, NeverWritesPastItsBuffer) {
  TestWriter t(2);
  // Five bytes go to a writer with room for two; the rest must be dropped and flagged, leaving the
  // guard bytes intact.
  for (int i = 0; i < 5; ++i) rbsp_write_bits(&t.w, 8, 0xA5);
  rbsp_write_trailing_bits(&t.w);
  EXPECT_TRUE(t.w.overflow);
  EXPECT_EQ(t.w.byte_count, 2);
  for (size_t i = 2; i < t.storage.size(); ++i) EXPECT_EQ(t.storage[i], 0xEE) << "guard byte " << i;
  rbsp_writer_reset(&t.w);
  EXPECT_FALSE(t.w.overflow);
  EXPECT_EQ(rbsp_bit_count(&t.w), 0);
}

TEST(EmulationPrevention, Vectors) {
  struct Case {
    std::vector<uint8_t> in, out;
  };
  // In the first vector a 3 goes in before the 1, the zero count restarts, and the last of the
  // three following zeros needs another. A 3 after two zeros is escaped too, but two zeros at the
  // end gain nothing.
  const Case cases[] = {
      {.in = {0, 0, 1, 0, 0, 0}, .out = {0, 0, 3, 1, 0, 0, 3, 0}},
      {.in = {0, 0, 4}, .out = {0, 0, 4}},
      {.in = {0, 0, 0, 0}, .out = {0, 0, 3, 0, 0}},
      {.in = {0, 0, 3, 0, 0, 2}, .out = {0, 0, 3, 3, 0, 0, 3, 2}},
      {.in = {0, 1, 0, 0, 0xFF, 0, 0}, .out = {0, 1, 0, 0, 0xFF, 0, 0}},
      {.in = {}, .out = {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buf = c.in;
    buf.resize(c.out.size() + 4, 0xEE);
    buf.insert(buf.begin(), 0x55);  // a byte before start stays untouched
    // Start, end and limit are offsets from the data pointer, and the result is the new end
    // offset, so the leading 0x55 shifts them all by one.
    int32_t end = insert_emulation_prevention(buf.data(), 1, 1 + int32_t(c.in.size()), int32_t(buf.size()));
    ASSERT_EQ(end, 1 + int32_t(c.out.size()));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 1, buf.begin() + end), c.out);
    EXPECT_EQ(buf[0], 0x55);
    EXPECT_EQ(emulation_prevention_size(c.in.data(), int32_t(c.in.size())), int32_t(c.out.size()));
  }
}

TEST(EmulationPrevention, RefusesWhatDoesNotFit) {
  std::vector<uint8_t> buf = {0, 0, 0, 0, 0xEE};
  // Four zeros grow to five bytes, so a limit of 4 must fail before anything is modified, while a
  // limit of 5 fits exactly.
  EXPECT_EQ(insert_emulation_prevention(buf.data(), 0, 4, 4), -1);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0, 0, 0, 0, 0xEE}));
  uint8_t dst[4];
  EXPECT_EQ(emulation_prevention_copy(dst, 4, buf.data(), 4), -1);
  EXPECT_EQ(insert_emulation_prevention(buf.data(), 0, 4, 5), 5);
}

TEST(EmulationPrevention, RandomPayloadsRoundTrip) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> in(rng() % 300);
    // About four bytes in five are zero and the rest are 1 to 4, which makes escapes frequent.
    for (uint8_t& b : in) b = (rng() % 4 == 0) ? uint8_t(rng() % 5) : 0;
    // All zeros is the worst case, with one inserted byte per two input bytes; the extra 2 keeps
    // the vector non-empty for empty input.
    std::vector<uint8_t> out(in.size() * 3 / 2 + 2);
    int32_t n = emulation_prevention_copy(out.data(), int32_t(out.size()), in.data(), int32_t(in.size()));
    ASSERT_GE(n, 0);
    out.resize(size_t(n));
    for (size_t i = 2; i < out.size(); ++i)
      ASSERT_FALSE(out[i - 2] == 0 && out[i - 1] == 0 && out[i] <= 2) << "trial " << trial << " at " << i;
    std::vector<uint8_t> back;
    int zeros = 0;
    for (uint8_t b : out) {
      // Undoes the escaping: a 3 after two zeros is dropped and the zero count restarts, as it did
      // on insertion.
      if (zeros == 2 && b == 3) {
        zeros = 0;
        continue;
      }
      back.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    ASSERT_EQ(back, in) << "trial " << trial;
  }
}

TEST(AccessUnitBuffer, GrowsByDoublingOrByTheRequest) {
  AccessUnitBuffer a(100);
  a.length = 98;
  // 98 + 4 exceeds 100, so the capacity doubles to 200. Reserving does not change the length.
  access_unit_reserve(&a, 4);
  EXPECT_EQ(a.capacity, 200);
  EXPECT_EQ(a.length, 98);

  AccessUnitBuffer b(100);
  std::vector<uint8_t> payload(350, 7);
  // Doubling to 200 would not hold 350 bytes, so the capacity grows by the request instead: 100 +
  // 350 = 450.
  access_unit_append(&b, payload.data(), 350);
  EXPECT_EQ(b.capacity, 450);
  EXPECT_EQ(b.length, 350);
  EXPECT_EQ(b.data[349], 7);

  AccessUnitBuffer z(0);  // zero capacity is valid
  EXPECT_EQ(z.coding_number, -1);
  access_unit_append(&z, payload.data(), 3);
  EXPECT_EQ(z.length, 3);
  EXPECT_GE(z.capacity, 3);
}

TEST(NalUnitWriter, StartCodesHeadersAndBookkeeping) {
  AccessUnitBuffer au(4);
  au.length = 17;  // stale bytes of the previous picture
  NalUnitWriter w;
  nal_writer_construct(&w);
  nal_writer_bind(&w, &au);
  EXPECT_EQ(au.length, 0);

  const uint8_t vps_rbsp[] = {0x0C, 0x01, 0x00, 0x00, 0x00, 0x80};
  write_nal_unit(&w, vps_rbsp, 6, kNalVps, 0, 1);
  // Start code, two header bytes, then the payload, where the third zero in a row gets a 3 before
  // it. The first header byte is the NAL type shifted left by one: 32 gives 0x40.
  const std::vector<uint8_t> expect_vps = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01, 0x00, 0x00, 0x03, 0x00, 0x80};
  ASSERT_EQ(au.length, int32_t(expect_vps.size()));
  EXPECT_EQ(std::vector<uint8_t>(au.data, au.data + au.length), expect_vps);

  uint8_t header_bytes[4] = {0xAF, 0x00, 0x00, 0x01};
  RbspWriter header;
  rbsp_writer_init(&header, header_bytes, 4);
  // The bytes are already in place, so setting the count stands in for writing them.
  header.byte_count = 4;
  uint8_t s0[] = {0x11, 0x22}, s1[] = {0x33};
  RbspWriter subs[2];
  rbsp_writer_init(&subs[0], s0, 2);
  rbsp_writer_init(&subs[1], s1, 1);
  const int32_t sizes[2] = {2, 1};
  int32_t before = au.length;
  // The last argument selects the four-byte start code; the second call passes 0 and gets three
  // bytes. It also passes one substream, so 0x33 is absent there.
  write_slice_nal_unit(&w, kNalIdrWRadl, &header, subs, sizes, 2, 1);
  write_slice_nal_unit(&w, kNalIdrWRadl, &header, subs, sizes, 1, 0);
  const std::vector<uint8_t> expect_slices = {0,    0, 0, 1, 0x26, 0x01, 0xAF, 0, 0, 3, 1, 0x11, 0x22,
                                              0x33, 0, 0, 1, 0x26, 0x01, 0xAF, 0, 0, 3, 1, 0x11, 0x22};
  EXPECT_EQ(std::vector<uint8_t>(au.data + before, au.data + au.length), expect_slices);

  EXPECT_EQ(w.bytes_written, au.length);
  // Flushing moves the bytes counted since the last flush into the running total and clears the
  // count. Raw bytes, which bring their own start code and header, are counted the same way.
  nal_writer_flush(&w);
  EXPECT_EQ(w.running_total, au.length);
  EXPECT_EQ(w.bytes_written, 0);
  const uint8_t raw[] = {0, 0, 0, 1, 0x44, 0x01, 0xC1};
  nal_writer_append_raw(&w, raw, 7);
  nal_writer_flush(&w);
  EXPECT_EQ(w.running_total, au.length);
}

}  // namespace
