// The picture pool and the reorder from display order into coding order.
//
// Frames arrive on the host's thread. I and P pictures (anchors) are ordered
// at once; B pictures wait for their next anchor and are then released behind
// it, flat or as a two-level hierarchy whose middle B is coded first and
// referenced by the others. Every picture is linked to one L0 and at most two
// L1 references from a window of the two latest anchors. Frame threads take
// pictures strictly in coding order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "common/platform.h"
#include "encoder/picture_store.h"

namespace zbhevc {

struct PictureSlot;
struct StorablePicture;

struct PictureManager {
  int32_t coding_counter = -1;   // last coding number given
  int32_t display_counter = -1;  // last display number given
  uint8_t hierarchical_b = 0;
  int32_t latest_anchor = 0;  // display number of the newest anchor
  int32_t pool_size = 0;
  // Longest B run the pictures are ordered in: a longer run is closed by
  // turning its newest B into a P, so the structure never exceeds what the
  // pool holds and the parameter sets describe.
  int32_t b_run_limit = 0;
  std::deque<PictureSlot*> pending;           // B pictures in display order (host thread only)
  std::deque<PictureSlot*> coding_queue;      // under `lock`
  std::deque<PictureSlot*> reference_window;  // under `lock`; [0] older, [1] newer
  CriticalSection lock;
  std::unique_ptr<CountingSemaphore> pool_semaphore;
  std::vector<PictureSlot*> slots;  // owned
  // Planes 1 to 15 of the slots' pictures while they are references.
  QuarterPlanePool quarter_planes;
  int32_t search_index = 0;

  PictureManager() = default;
  ~PictureManager();
  PictureManager(const PictureManager&) = delete;
  PictureManager& operator=(const PictureManager&) = delete;
};

// Pool size for a thread budget b (the frame-thread setting before the
// wavefront split) and F frame threads: 4, 5 or 7 for b of 1-2, 3 or 4-5,
// else 2F + 2; never fewer than the longest B run (read cyclically) + 3, so
// that the previous anchor, a whole B run and the next anchor fit at once.
int32_t picture_pool_size(int32_t budget, int32_t frame_threads, int32_t longest_b_run);

// Reference plane sets lent at once while F frame threads code pictures
// from a pool of this size: each frame thread's picture holds at most its
// own, and beyond those only the coded anchors and referenced B pictures
// that uncoded pictures still name, which a reference window of two anchors
// (and a hierarchy's referenced B) keeps to two; never more than one per
// slot.
int32_t reference_plane_sets_in_flight(int32_t frame_threads, int32_t pool_size);

void picture_manager_setup(PictureManager* m, int32_t budget, int32_t frame_threads, int32_t longest_b_run, int32_t w,
                           int32_t h, int32_t output_capacity, uint8_t hierarchical_b);
void picture_manager_clear(PictureManager* m);
// Host thread: polls with one-millisecond sleeps until a slot is free
// (reference count 0 and not the latest anchor); returns it reset.
PictureSlot* picture_manager_get_free_slot(PictureManager* m);
// Host thread: orders a filled slot (or queues it while it is a B). Blocks
// while pool-size pictures are submitted and not yet taken. The first
// picture, and any picture while no anchor exists, becomes an IDR I with
// parameter sets, whatever its letter. A B run longer than the set-up's
// longest run (or than the pool holds) is closed by turning its newest B
// into a P.
void picture_manager_submit(PictureManager* m, PictureSlot* slot);
// Host thread: releases every pending B picture (the newest becomes a P).
void picture_manager_flush(PictureManager* m);
// Frame threads, once a picture's coding has ended (whether or not it
// failed) and it no longer touches its planes: releases the holds its links
// have on its references, and gives back the quarter-sample planes that
// nobody can read any more.
void picture_manager_picture_coded(PictureManager* m, PictureSlot* slot);
// Frame threads: the next picture in coding order, or null.
PictureSlot* picture_manager_next_to_encode(PictureManager* m);

// Fills a frame's reference lists from the slot's links.
void fill_ref_lists(PictureSlot* slot, StorablePicture** l0, StorablePicture** l1, int32_t* l0_count,
                    int32_t* l1_count);

}  // namespace zbhevc
