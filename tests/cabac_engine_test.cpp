// The arithmetic coder against the reference model of the standard's
// encoding flowcharts, byte for byte, and the context initialisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bitstream/cabac_writer.h"
#include "support/cabac_context_name.h"
#include "support/cabac_params.h"
#include "support/cabac_reference_model.h"

using namespace zbhevc;
using namespace zbhevc_test;

namespace {

struct EngineRun {
  std::vector<uint8_t> writer_bytes;
  std::vector<uint8_t> model_bytes;
  int32_t inserted = 0;
  int32_t flush_inserted = 0;
  uint32_t max_outstanding_before_carry = 0;
  bool bit_count_ok = true;
};

// A carry through `held` 0xFF bytes turns them into zeros: the bytes written
// from the old provisional byte on then hold at least `held` zeros.
void note_carry(EngineRun* run, uint32_t held, const uint8_t* start, const uint8_t* before, const uint8_t* after) {
  if (held < 2 || before == start || after - before < ptrdiff_t(held)) return;
  uint32_t zeros = 0;
  for (const uint8_t* p = before - 1; p < after - 1; ++p) zeros += *p == 0;
  if (zeros >= held && held > run->max_outstanding_before_carry) run->max_outstanding_before_carry = held;
}

// Drives writer and model with the same random bin sequence. The mix of
// skewed regular bins, runs of equal bypass bins and terminating bins makes
// long 0xFF runs (resolved by carries) and zero runs (emulation prevention).
EngineRun run_random_sequence(uint32_t seed, int bins, uint32_t capacity, uint32_t prefix) {
  std::mt19937 rng(seed);
  CtuWriteParams params = cabac_params(SliceType(seed % 3), int(seed % 52));
  CabacByteBuffer buffer;
  cabac_byte_buffer_init(&buffer, capacity);
  for (uint32_t i = 0; i < prefix; ++i) buffer.data[i] = uint8_t(0xA0 + i);
  CabacWriter w;
  std::memset(&w, 0, sizeof(w));
  cabac_writer_start(&params, &w, &buffer, prefix);
  init_cabac_contexts(&params, &w, 0);
  CabacModel m;
  cabac_model_init(&m, w.contexts.state);
  EngineRun run;
  int64_t start_count = cabac_writer_bit_count(&w);
  if (start_count != -9) run.bit_count_ok = false;
  double bias[kCabacContextCount];
  for (double& b : bias) b = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  int i = 0;
  while (i < bins) {
    const int kind = int(rng() % 16);
    if (kind < 9) {
      const int ctx = int(rng() % kCabacContextCount);
      const int bin = std::uniform_real_distribution<double>(0.0, 1.0)(rng) < bias[ctx] ? 1 : 0;
      const uint32_t held = w.outstanding;
      const ptrdiff_t wp = w.write_ptr - w.buffer_start;
      cabac_encode_bin(&w, ctx, bin);
      cabac_model_decision(&m, ctx, bin);
      note_carry(&run, held, w.buffer_start, w.buffer_start + wp, w.write_ptr);
      ++i;
    } else if (kind < 13) {
      // A run of equal bypass bins: zeros make zero bytes, ones make 0xFF.
      const int len = 1 + int(rng() % 40);
      const int bin = kind & 1;
      for (int k = 0; k < len; ++k) {
        const uint32_t held = w.outstanding;
        const ptrdiff_t wp = w.write_ptr - w.buffer_start;
        cabac_encode_bypass(&w, bin);
        cabac_model_bypass(&m, bin);
        note_carry(&run, held, w.buffer_start, w.buffer_start + wp, w.write_ptr);
      }
      i += len;
    } else if (kind == 13) {
      // Steer bypass bins so that the interval keeps straddling the next
      // carry boundary: every byte taken out meanwhile is a held-back 0xFF.
      // A regular LPS bin then usually lands above it and carries through.
      const int len = 16 + int(rng() % 40);
      for (int k = 0; k < len; ++k) {
        const int64_t boundary = int64_t(1) << (w.queue + 18);
        const int64_t lo = w.low, r = w.range;
        const int bin = (lo < boundary && boundary < lo + r) ? (boundary > lo + r / 2 ? 1 : 0) : int(rng() & 1);
        const uint32_t held = w.outstanding;
        const ptrdiff_t wp = w.write_ptr - w.buffer_start;
        cabac_encode_bypass(&w, bin);
        cabac_model_bypass(&m, bin);
        note_carry(&run, held, w.buffer_start, w.buffer_start + wp, w.write_ptr);
      }
      const int ctx = int(rng() % kCabacContextCount);
      const int lps_bin = 1 - (w.contexts.state[ctx] >> 8);
      const uint32_t held = w.outstanding;
      const ptrdiff_t wp = w.write_ptr - w.buffer_start;
      cabac_encode_bin(&w, ctx, lps_bin);
      cabac_model_decision(&m, ctx, lps_bin);
      note_carry(&run, held, w.buffer_start, w.buffer_start + wp, w.write_ptr);
      i += len + 1;
    } else if (kind < 15) {
      const int n = 1 + int(rng() % 16);
      const uint32_t value = rng() & ((1u << n) - 1);
      cabac_encode_bypass_bits(&w, value, n);
      for (int k = n - 1; k >= 0; --k) cabac_model_bypass(&m, (value >> k) & 1);
      i += n;
    } else {
      cabac_encode_terminate_zero(&w);
      cabac_model_terminate(&m, 0);
      ++i;
    }
    if (cabac_writer_bit_count(&w) - start_count != m.shifts) run.bit_count_ok = false;
  }
  const int32_t before_flush = w.inserted;
  cabac_encode_flush(&w);
  cabac_model_terminate(&m, 1);
  run.flush_inserted = w.inserted - before_flush;
  run.inserted = w.inserted;
  for (uint32_t k = 0; k < prefix; ++k)
    if (buffer.data[k] != uint8_t(0xA0 + k)) run.bit_count_ok = false;
  EXPECT_EQ(w.buffer_start, buffer.data + prefix);
  run.writer_bytes.assign(w.buffer_start, w.write_ptr);
  run.model_bytes = cabac_model_bytes(&m);
  cabac_byte_buffer_free(&buffer);
  return run;
}

TEST(CabacEngine, MatchesReferenceModelOnRandomSequences) {
  uint32_t longest_carried_run = 0;
  int32_t inserted = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    EngineRun run = run_random_sequence(seed, 3000 + int(seed % 7) * 500, 1 << 16, 0);
    ASSERT_EQ(run.writer_bytes, run.model_bytes) << "seed " << seed;
    ASSERT_TRUE(run.bit_count_ok) << "seed " << seed;
    longest_carried_run = std::max(longest_carried_run, run.max_outstanding_before_carry);
    inserted += run.inserted;
  }
  // The sequences must exercise what they are meant to.
  EXPECT_GE(longest_carried_run, 4u);
  EXPECT_GT(inserted, 100);
}

TEST(CabacEngine, GrowsSmallBufferAndKeepsBytesBeforeStart) {
  for (uint32_t seed = 500; seed < 520; ++seed) {
    EngineRun run = run_random_sequence(seed, 40000, 64, 10);
    ASSERT_EQ(run.writer_bytes, run.model_bytes) << "seed " << seed;
    ASSERT_TRUE(run.bit_count_ok) << "seed " << seed;
    EXPECT_GT(run.writer_bytes.size(), 1000u);
  }
}

// Short sequences that end in zero bytes make the flush put a 0x03 before a
// final byte of at most 3; search seeds until that case has been met often.
TEST(CabacEngine, FlushTimeEmulationPrevention) {
  int met = 0;
  for (uint32_t seed = 0; seed < 200000 && met < 20; ++seed) {
    std::mt19937 rng(seed);
    CtuWriteParams params = cabac_params(SliceType::kI, 30);
    CabacByteBuffer buffer;
    cabac_byte_buffer_init(&buffer, 256);
    CabacWriter w;
    std::memset(&w, 0, sizeof(w));
    cabac_writer_start(&params, &w, &buffer, 0);
    init_cabac_contexts(&params, &w, 0);
    CabacModel m;
    cabac_model_init(&m, w.contexts.state);
    const int lead = 8 + int(rng() % 16);
    for (int k = 0; k < lead; ++k) {
      const int b = int(rng() & 1);
      cabac_encode_bypass(&w, b);
      cabac_model_bypass(&m, b);
    }
    for (int k = 0; k < 24; ++k) {
      cabac_encode_bypass(&w, 0);
      cabac_model_bypass(&m, 0);
    }
    const int tail = int(rng() % 12);
    for (int k = 0; k < tail; ++k) {
      const int ctx = int(rng() % kCabacContextCount);
      const int b = int(rng() & 1);
      cabac_encode_bin(&w, ctx, b);
      cabac_model_decision(&m, ctx, b);
    }
    const int32_t before = w.inserted;
    cabac_encode_flush(&w);
    cabac_model_terminate(&m, 1);
    std::vector<uint8_t> bytes(w.buffer_start, w.write_ptr);
    ASSERT_EQ(bytes, cabac_model_bytes(&m)) << "seed " << seed;
    if (w.inserted > before) ++met;
    cabac_byte_buffer_free(&buffer);
  }
  EXPECT_EQ(met, 20);
}

// Context states decoded back into the standard's (valMps, pStateIdx).
void expect_states_match_standard(SliceType slice_type, int qp, int cabac_init_flag) {
  CabacContextStates s;
  init_cabac_context_states(&s, slice_type, qp, cabac_init_flag);
  int init_type = slice_type == SliceType::kI ? 0 : (slice_type == SliceType::kP ? 1 : 2);
  if (cabac_init_flag && slice_type != SliceType::kI) init_type = 3 - init_type;
  const int q = std::min(51, std::max(0, qp));
  for (int i = 0; i < kCabacContextCount; ++i) {
    const int v = kCabacInitValues[init_type][i];
    const int m = (v >> 4) * 5 - 45;
    const int n = ((v & 15) << 3) - 16;
    const int pre = std::min(126, std::max(1, int(std::floor(m * q / 16.0)) + n));
    const int mps = pre <= 63 ? 0 : 1;
    const int p = mps ? pre - 64 : 63 - pre;
    ASSERT_EQ(s.state[i] >> 8, mps) << cabac_context_name(i) << " type " << int(slice_type) << " qp " << qp;
    ASSERT_EQ(63 - (s.state[i] & 0xFF), p) << cabac_context_name(i) << " type " << int(slice_type) << " qp " << qp;
  }
}

TEST(CabacContextInit, AllInitTypesAndQps) {
  for (SliceType type : {SliceType::kB, SliceType::kP, SliceType::kI})
    for (int qp : {-6, 0, 1, 13, 22, 26, 27, 37, 45, 51, 60})
      for (int flag = 0; flag < 2; ++flag) expect_states_match_standard(type, qp, flag);
}

TEST(CabacContextInit, KnownStatesAndFlagSwap) {
  CabacContextStates s;
  init_cabac_context_states(&s, SliceType::kI, 26, 0);
  // initValue 63 at QP 26: ((-30 * 26) >> 4) + 104 = -49 + 104 = 55 (a
  // truncating division would give 56).
  EXPECT_EQ(s.state[kCtxIntraChromaPredMode], 0x0037);
  // initValue 154 is the equiprobable state with MPS 1 at any QP.
  EXPECT_EQ(s.state[kCtxCuTransquantBypass], 0x013F);
  EXPECT_EQ(s.state[35], 0x013F);
  // Clipping of the slice QP.
  CabacContextStates a, b;
  init_cabac_context_states(&a, SliceType::kI, 60, 0);
  init_cabac_context_states(&b, SliceType::kI, 51, 0);
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
  init_cabac_context_states(&a, SliceType::kP, 30, 1);
  init_cabac_context_states(&b, SliceType::kB, 30, 0);
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
  init_cabac_context_states(&a, SliceType::kB, 30, 1);
  init_cabac_context_states(&b, SliceType::kP, 30, 0);
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
  // No reachable state has pStateIdx 63 (low byte 0).
  for (SliceType type : {SliceType::kB, SliceType::kP, SliceType::kI})
    for (int qp = 0; qp <= 51; ++qp) {
      init_cabac_context_states(&a, type, qp, 0);
      for (int i = 0; i < kCabacContextCount; ++i) ASSERT_NE(a.state[i] & 0xFF, 0);
    }
}

TEST(CabacEngine, NextStateNeverReachesLastState) {
  for (int s = 1; s < 64; ++s)
    for (int mps = 0; mps < 2; ++mps)
      for (int bin = 0; bin < 2; ++bin) {
        const uint16_t next = kCabacNextState[(((s << 1) | mps) << 1) | bin];
        EXPECT_NE(next & 0xFF, 0);
        EXPECT_EQ(next >> 8, (s == 63 && bin != mps) ? 1 - mps : mps);
      }
}

}  // namespace
