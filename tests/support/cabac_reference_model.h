// Reference model of the standard's arithmetic encoder (H.265 9.3.4.3
// flowcharts: EncodeDecision, RenormE, PutBit, EncodeBypass, EncodeTerminate,
// EncodeFlush), bit by bit, with emulation prevention applied afterwards as a
// NAL unit encapsulation would. Slow and plain on purpose: the production
// coder is checked against it byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zbhevc_test {

struct CabacModel {
  uint32_t low = 0;
  uint32_t range = 510;
  bool first_bit = true;
  uint32_t outstanding = 0;
  uint8_t p_state[154] = {};
  uint8_t val_mps[154] = {};
  std::vector<uint8_t> bits;  // written bits, one per entry
  int64_t shifts = 0;         // renormalisation doublings and bypass shifts
};

// state: MPS << 8 | (63 - pStateIdx), as the library stores contexts.
void cabac_model_init(CabacModel* m, const uint16_t* states);
void cabac_model_decision(CabacModel* m, int ctx, int bin);
void cabac_model_bypass(CabacModel* m, int bin);
// bin 1 also flushes (stop bit included) and aligns with zero bits.
void cabac_model_terminate(CabacModel* m, int bin);
// Packs the bits and applies emulation prevention to the substream alone.
std::vector<uint8_t> cabac_model_bytes(const CabacModel* m);
// The standard's emulation prevention over a byte string.
std::vector<uint8_t> emulation_prevent(const std::vector<uint8_t>& rbsp);

// The standard's arithmetic decoder (9.3.4.3: DecodeDecision, DecodeBypass,
// DecodeTerminate), reading a substream with its emulation-prevention bytes
// removed. Used to check the bins a writer produced against bins a test
// derived by hand from the syntax.
struct CabacDecoderModel {
  std::vector<uint8_t> data;
  std::size_t bit_pos = 0;
  uint32_t range = 510;
  uint32_t offset = 0;
  uint8_t p_state[154] = {};
  uint8_t val_mps[154] = {};
};

void cabac_decoder_model_init(CabacDecoderModel* d, const uint8_t* bytes, std::size_t length, const uint16_t* states);
int cabac_decoder_model_decision(CabacDecoderModel* d, int ctx);
int cabac_decoder_model_bypass(CabacDecoderModel* d);
int cabac_decoder_model_terminate(CabacDecoderModel* d);

}  // namespace zbhevc_test
