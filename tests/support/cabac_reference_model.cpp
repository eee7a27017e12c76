/*
 * Codes and decodes context, bypass and terminate bins in plain integer arithmetic, keeping one
 * vector entry per written bit. A caller loads the start contexts with an init function, feeds the
 * bins in coding order, closes the encoder with a terminate bin of 1 and then packs the bits into
 * bytes. Encoder and decoder share the two tables and make the same range and context updates, so
 * they stay in step as long as both see the same sequence of bin kinds and context indices.
 */
#include "support/cabac_reference_model.h"

namespace zbhevc_test {
namespace {

// rangeTabLps[pStateIdx][qRangeIdx] (standard's Table 9-46).
const uint8_t kRangeTabLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
};

// transIdxLps (Table 9-47).
const uint8_t kTransIdxLps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};

// The first bit is dropped because low starts at 0 and low + range stays below 512 until a bit is
// settled, so that bit is 0. Outstanding bits take the value opposite to b: with two of them, b =
// 1 writes 1, 0, 0 and b = 0 writes 0, 1, 1.
void put_bit(CabacModel* m, int b) {
  if (m->first_bit) {
    m->first_bit = false;
  } else {
    m->bits.push_back(uint8_t(b));
  }
  while (m->outstanding > 0) {
    m->bits.push_back(uint8_t(1 - b));
    m->outstanding -= 1;
  }
}

// Each doubling settles one bit of low: 0 below 256, 1 from 512 on. In between a later carry can
// still change it, so it is only counted as outstanding. A range of 100 takes two rounds, to 200
// and then 400.
void renorm(CabacModel* m) {
  while (m->range < 256) {
    if (m->low < 256) {
      put_bit(m, 0);
    } else if (m->low >= 512) {
      m->low -= 512;
      put_bit(m, 1);
    } else {
      m->low -= 256;
      m->outstanding += 1;
    }
    m->range <<= 1;
    m->low <<= 1;
    m->shifts += 1;
  }
}

}  // namespace

void cabac_model_init(CabacModel* m, const uint16_t* states) {
  *m = CabacModel();
  for (int i = 0; i < 154; ++i) {
    m->val_mps[i] = uint8_t(states[i] >> 8);
    // The stored low byte runs opposite to the state: 0x013F gives MPS 1 in state 0, 0x0101 gives
    // MPS 1 in state 62.
    m->p_state[i] = uint8_t(63 - (states[i] & 0xFF));
  }
}

void cabac_model_decision(CabacModel* m, int ctx, int bin) {
  const int p = m->p_state[ctx];
  // Range lies in 256..510 here, so its bits 6 and 7 pick the column. From 510 in state 0 that is
  // column 3: lps is 240, the MPS keeps 270, and an LPS adds 270 to low and renormalises 240 to
  // 480.
  const uint32_t lps = kRangeTabLps[p][(m->range >> 6) & 3];
  m->range -= lps;
  if (bin != m->val_mps[ctx]) {
    m->low += m->range;
    m->range = lps;
    if (p == 0) m->val_mps[ctx] = uint8_t(1 - m->val_mps[ctx]);
    m->p_state[ctx] = kTransIdxLps[p];
  } else {
    m->p_state[ctx] = uint8_t(p < 62 ? p + 1 : 62);
  }
  renorm(m);
}

// Doubling low stands in for halving range, so range is unchanged and the limits, tested after the
// shift, are twice those of renorm.
void cabac_model_bypass(CabacModel* m, int bin) {
  m->low <<= 1;
  if (bin) m->low += m->range;
  m->shifts += 1;
  if (m->low >= 1024) {
    put_bit(m, 1);
    m->low -= 1024;
  } else if (m->low < 512) {
    put_bit(m, 0);
  } else {
    m->low -= 512;
    m->outstanding += 1;
  }
}

void cabac_model_terminate(CabacModel* m, int bin) {
  m->range -= 2;
  if (bin) {
    m->low += m->range;
    m->range = 2;
    // Range 2 takes seven doublings to reach 256. The put_bit that follows also empties the
    // outstanding bits, which is why the last bit of low can be pushed directly.
    renorm(m);
    put_bit(m, (m->low >> 9) & 1);
    m->bits.push_back(uint8_t((m->low >> 8) & 1));
    m->bits.push_back(1);
    while (m->bits.size() % 8) m->bits.push_back(0);
  } else {
    renorm(m);
  }
}

std::vector<uint8_t> emulation_prevent(const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros == 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    // The byte just written counts towards the next run, even after an inserted 3: five zero bytes
    // become 0 0 3 0 0 3 0.
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<uint8_t> cabac_model_bytes(const CabacModel* m) {
  std::vector<uint8_t> bytes;
  // Bits short of a full byte are left out, so the substream is complete only after a terminate
  // bin of 1 has aligned it.
  for (std::size_t i = 0; i + 8 <= m->bits.size(); i += 8) {
    int v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 1) | m->bits[i + k];
    bytes.push_back(uint8_t(v));
  }
  return emulation_prevent(bytes);
}

namespace {

uint32_t read_bit(CabacDecoderModel* d) {
  const std::size_t byte = d->bit_pos >> 3;
  // Past the end of the data zeros are read, while the position still advances.
  const uint32_t bit = byte < d->data.size() ? (d->data[byte] >> (7 - (d->bit_pos & 7))) & 1 : 0;
  d->bit_pos += 1;
  return bit;
}

void renorm_decoder(CabacDecoderModel* d) {
  while (d->range < 256) {
    d->range <<= 1;
    d->offset = (d->offset << 1) | read_bit(d);
  }
}

}  // namespace

void cabac_decoder_model_init(CabacDecoderModel* d, const uint8_t* bytes, std::size_t length, const uint16_t* states) {
  *d = CabacDecoderModel();
  int zeros = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (zeros == 2 && bytes[i] == 3) {
      zeros = 0;
      continue;
    }
    d->data.push_back(bytes[i]);
    zeros = bytes[i] == 0 ? zeros + 1 : 0;
  }
  for (int i = 0; i < 154; ++i) {
    d->val_mps[i] = uint8_t(states[i] >> 8);
    d->p_state[i] = uint8_t(63 - (states[i] & 0xFF));
  }
  // Nine bits fill the offset, matching the encoder's ten-bit low without its dropped first bit.
  for (int i = 0; i < 9; ++i) d->offset = (d->offset << 1) | read_bit(d);
}

int cabac_decoder_model_decision(CabacDecoderModel* d, int ctx) {
  const int p = d->p_state[ctx];
  const uint32_t lps = kRangeTabLps[p][(d->range >> 6) & 3];
  d->range -= lps;
  int bin;
  // The LPS lies above the reduced range, as in the encoder; subtracting it keeps offset below
  // range for the next bin.
  if (d->offset >= d->range) {
    bin = 1 - d->val_mps[ctx];
    d->offset -= d->range;
    d->range = lps;
    if (p == 0) d->val_mps[ctx] = uint8_t(1 - d->val_mps[ctx]);
    d->p_state[ctx] = kTransIdxLps[p];
  } else {
    bin = d->val_mps[ctx];
    d->p_state[ctx] = uint8_t(p < 62 ? p + 1 : 62);
  }
  renorm_decoder(d);
  return bin;
}

int cabac_decoder_model_bypass(CabacDecoderModel* d) {
  d->offset = (d->offset << 1) | read_bit(d);
  if (d->offset >= d->range) {
    d->offset -= d->range;
    return 1;
  }
  return 0;
}

int cabac_decoder_model_terminate(CabacDecoderModel* d) {
  d->range -= 2;
  // A terminating bin returns without renormalising, so no further bins can be decoded from this
  // state.
  if (d->offset >= d->range) return 1;
  renorm_decoder(d);
  return 0;
}

}  // namespace zbhevc_test
