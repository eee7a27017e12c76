// Public interface of the zbhevc H.265/HEVC Main-profile encoder library.
//
// A host creates the encoder with CreateZBHEVCEncoder, sets it up through
// IMPEGVideoEncoder, registers an OutputCallback, calls Open, submits frames
// with EncodeFrame, then Flush, Close and delete. Every coded picture reaches
// the callback as one Annex B access unit, in coding order, on the encoder's
// own output thread.
#pragma once

#include <cstdint>

#define ZBHEVC_EXPORT __attribute__((visibility("default")))

inline constexpr int32_t E_NOTIMPL = static_cast<int32_t>(0x80004001u);
inline constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);

// Open refuses a GOP pattern with a run of more than this many consecutive
// B letters (counted on across the end of the pattern into its start). A
// pattern of B letters alone is coded with runs the encoder closes itself.
inline constexpr int ZBHEVC_MAX_B_RUN = 14;

// user data, access unit bytes, byte count, timestamp, key flag (1 for I).
//
// The callback runs on the encoder's output thread while the encoder holds
// its output lock. From there it may call SetOutputCallback (which takes
// effect with the next access unit) and the getters; Open, EncodeFrame,
// Flush and Close are refused (E_FAIL, or nothing for the void operations)
// because they would wait for the thread that runs the callback, and the
// encoder must not be deleted there. The setters work from the callback as
// anywhere else but must not run at the same time as the host's own calls.
using OutputCallback = int (*)(void* user_data, const uint8_t* data, uint32_t length, int64_t timestamp,
                               int key_picture);

// One frame of 8-bit 4:2:0: the luma plane of aligned width x aligned height
// bytes, then Cb, then Cr (half size each), rows tightly packed; the aligned
// sizes are the frame size rounded up to multiples of 64.
struct InputFrame {
  const uint8_t* data;
};

// What a host's own parameter sets must fit (read by CheckParameterSets).
struct ParameterSetTarget {
  int32_t width;
  int32_t height;
  float frame_rate;
  int32_t bit_rate;
  int32_t max_bit_rate;
};

// VPS, SPS and PPS as byte-stream NAL units (each buffer at most 1 MiB; a
// parser takes the first unit of its type that it accepts). On failure the
// result code is written over vps_length. Imported sets must describe the
// frame size set before; Open refuses them (E_FAIL) once the frame size or
// the GOP pattern no longer fits them.
#pragma pack(push, 4)
struct ParameterSetRequest {
  uint32_t vps_length;
  const uint8_t* vps;
  uint32_t sps_length;
  const uint8_t* sps;
  uint32_t pps_length;
  const uint8_t* pps;
  const ParameterSetTarget* target;
};
#pragma pack(pop)

// The encoder interface. The operations hold fixed places; those without work
// of their own keep their place and return 0, E_FAIL or nothing.
//
// Settings made while the encoder is open (after Open, until Close) are kept
// for the next Open; the open encoder goes on with what Open took, including
// the GOP pattern, the IDR period and the frame rate (SetThreadCount and
// ImportParameterSets are refused while open). SetFrameSize refuses a
// size outside 1..16384 with E_FAIL, and so does Open. Open also refuses a
// frame rate the stream's timing cannot carry, and returns E_FAIL (never an
// exception) when memory runs out, having released what it took.
// Open, EncodeFrame, Flush and Close may come from several threads; they run
// one at a time.
//
// GetThreadCount gives the frame-thread setting. With wavefront processing
// Open splits it into frame threads and pool workers and the setting becomes
// the frame-thread part: after Close it reads as that part, and an Open
// without a new SetThreadCount splits it again.
class IMPEGVideoEncoder {
 public:
  virtual ~IMPEGVideoEncoder() = default;
  virtual int CanGetProperty(int property_id) = 0;                                                    // 1
  virtual int CanSetProperty(int property_id) = 0;                                                    // 2
  virtual int Open(int unused) = 0;                                                                   // 3
  virtual void Close() = 0;                                                                           // 4
  virtual void Flush() = 0;                                                                           // 5
  virtual int ReturnZero6() = 0;                                                                      // 6
  virtual int EncodeFrame(const InputFrame* frame, int unused1, int unused2, int64_t timestamp) = 0;  // 7
  virtual void SetOutputCallback(void* user_data, OutputCallback callback) = 0;                       // 8
  virtual int ReturnZero9() = 0;                                                                      // 9
  virtual int ReturnZero10() = 0;                                                                     // 10
  virtual int ReturnZero11() = 0;                                                                     // 11
  virtual int SetGopPattern(const char* pattern) = 0;                                                 // 12
  virtual int GetGopPattern(char* buffer400) = 0;                                                     // 13
  virtual void SetFrameRate(float fps) = 0;                                                           // 14
  virtual float SetDisplayAspectRatio(float ratio) = 0;                                               // 15
  virtual int SetBitRate(int bits_per_second) = 0;                                                    // 16
  virtual void SetFixedQps(int qp_i, int qp_p, int qp_b) = 0;                                         // 17
  virtual int SetFrameSize(int width, int height) = 0;                                                // 18
  virtual int ReturnZero19() = 0;                                                                     // 19
  virtual int GetAlignedFrameSize(int* width, int* height) = 0;                                       // 20
  virtual void SetPreset(int preset) = 0;                                                             // 21
  virtual int GetPreset() = 0;                                                                        // 22
  virtual int ReturnZero23() = 0;                                                                     // 23
  virtual int SetInterlaced(int interlaced) = 0;                                                      // 24
  virtual void SetMaxBitRate(int max_bits_per_second, int unused) = 0;                                // 25
  virtual int SetGopLength(int length) = 0;                                                           // 26
  virtual void SetReservedValue(int value) = 0;                                                       // 27
  virtual void NoOp28() = 0;                                                                          // 28
  virtual void NoOp29() = 0;                                                                          // 29
  virtual void SetDeblocking(int enabled) = 0;                                                        // 30
  virtual void NoOp31() = 0;                                                                          // 31
  virtual void SetIdrPeriod(int milliseconds) = 0;                                                    // 32
  virtual void NoOp33() = 0;                                                                          // 33
  virtual void NoOp34() = 0;                                                                          // 34
  virtual void NoOp35() = 0;                                                                          // 35
  virtual void NoOp36() = 0;                                                                          // 36
  virtual int GetRefListCount(int* count) = 0;                                                        // 37
  virtual int SetModeSelector(int selector) = 0;                                                      // 38
  virtual int SetProfileTierLevel(uint32_t tier_level_extra) = 0;                                     // 39
  virtual void SetWpp(int enabled) = 0;                                                               // 40
  virtual void SetBPyramid(int enabled) = 0;                                                          // 41
  virtual void SetSao(int enabled) = 0;                                                               // 42
  virtual void SetScalingList(int enabled) = 0;                                                       // 43
  virtual int CheckParameterSets(ParameterSetRequest* request) = 0;                                   // 44
  virtual int ImportParameterSets(ParameterSetRequest* request) = 0;                                  // 45
  virtual int ReturnFail46() = 0;                                                                     // 46
  virtual int ReturnZero47() = 0;                                                                     // 47
  virtual int ReturnZero48() = 0;                                                                     // 48
  virtual int ReturnZero49() = 0;                                                                     // 49
  virtual void SetReservedFlag(int value) = 0;                                                        // 50
  virtual int SetThreadCount(int count) = 0;                                                          // 51
  virtual int FitThreadCountToMemory(int budget_mib, int width, int height, int flag, uint8_t byte_flag,
                                     int* estimate_mib) = 0;  // 52
  virtual int GetThreadCount(int* count) = 0;                 // 53
  virtual int ReturnFail54() = 0;                             // 54
  virtual void NoOp55() = 0;                                  // 55
  virtual void NoOp56() = 0;                                  // 56
  virtual void NoOp57() = 0;                                  // 57
  virtual void NoOp58() = 0;                                  // 58
  virtual void NoOp59() = 0;                                  // 59
  virtual void NoOp60() = 0;                                  // 60
};

// Returns a new encoder, or null when it cannot be allocated. Delete it
// through the interface after Close.
extern "C" ZBHEVC_EXPORT IMPEGVideoEncoder* CreateZBHEVCEncoder();
