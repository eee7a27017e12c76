#include "encoder/picture_manager.h"

#include <algorithm>
#include <mutex>

#include "encoder/picture_store.h"

namespace zbhevc {

namespace {

// Under the lock.
void link(std::atomic<PictureSlot*>* field, PictureSlot* slot, PictureSlot* reference) {
  // A picture never references itself: it would wait on its own rows.
  if (!reference || reference == slot) return;
  reference->reference_count.fetch_add(1);
  ++reference->link_count;
  field->store(reference);
}

// Under the lock: the slot becomes the newest anchor of the window.
void order_anchor(PictureManager* m, PictureSlot* slot) {
  slot->coding_number = ++m->coding_counter;
  m->latest_anchor = slot->display_number;
  m->reference_window.push_back(slot);
  while (m->reference_window.size() > 2) m->reference_window.pop_front();
}

void order_b(PictureManager* m, PictureSlot* b, PictureSlot* l0, PictureSlot* l1, PictureSlot* l1_second) {
  b->coding_number = ++m->coding_counter;
  link(&b->l0_link, b, l0);
  link(&b->l1_link, b, l1);
  link(&b->l1_second_link, b, l1_second);
  m->coding_queue.push_back(b);
}

// Under the lock: releases every pending B behind the new anchor a1 whose
// predecessor is a0.
void release_pending_b(PictureManager* m, PictureSlot* a0, PictureSlot* a1) {
  const int k = int(m->pending.size());
  if (!m->hierarchical_b || k < 3) {
    for (PictureSlot* b : m->pending) order_b(m, b, a0, a1, nullptr);
    m->pending.clear();
    return;
  }
  const int mid = k / 2;
  PictureSlot* referenced = m->pending[size_t(mid)];
  referenced->referenced_b = 1;
  order_b(m, referenced, a0, a1, nullptr);
  for (int i = 0; i < mid; ++i) order_b(m, m->pending[size_t(i)], a0, referenced, a1);
  for (int i = mid + 1; i < k; ++i) order_b(m, m->pending[size_t(i)], referenced, a1, nullptr);
  m->pending.clear();
}

}  // namespace

int32_t picture_pool_size(int32_t budget, int32_t frame_threads, int32_t longest_b_run) {
  int32_t size = budget <= 2 ? 4 : budget == 3 ? 5 : budget <= 5 ? 7 : 2 * frame_threads + 2;
  return std::max(size, std::max(longest_b_run, 0) + 3);
}

PictureManager::~PictureManager() { picture_manager_clear(this); }

int32_t reference_plane_sets_in_flight(int32_t frame_threads, int32_t pool_size) {
  return std::min(frame_threads + 2, pool_size);
}

void picture_manager_setup(PictureManager* m, int32_t budget, int32_t frame_threads, int32_t longest_b_run, int32_t w,
                           int32_t h, int32_t output_capacity, uint8_t hierarchical_b) {
  if (budget <= 0 || frame_threads <= 0) return;
  picture_manager_clear(m);
  m->pool_size = picture_pool_size(budget, frame_threads, longest_b_run);
  m->b_run_limit = std::min(m->pool_size - 3, std::max(longest_b_run, 1));
  m->pool_semaphore = std::make_unique<CountingSemaphore>(m->pool_size, m->pool_size);
  quarter_plane_pool_setup(&m->quarter_planes, w, h);
  m->slots.reserve(size_t(m->pool_size));
  for (int i = 0; i < m->pool_size; ++i) m->slots.push_back(new PictureSlot(w, h, output_capacity));
  m->hierarchical_b = hierarchical_b;
}

void picture_manager_clear(PictureManager* m) {
  for (PictureSlot* s : m->slots) delete s;
  m->slots.clear();
  quarter_plane_pool_clear(&m->quarter_planes);
  m->pool_semaphore.reset();
  m->pool_size = 0;
  m->b_run_limit = 0;
  m->coding_counter = -1;
  m->display_counter = -1;
  m->latest_anchor = 0;
  m->search_index = 0;
  m->pending.clear();
  std::lock_guard<CriticalSection> guard(m->lock);
  m->coding_queue.clear();
  m->reference_window.clear();
}

namespace {

// Under the lock. A coded picture that no uncoded picture names reads and
// writes its quarter-sample planes no longer; unless it is the latest anchor,
// no later picture can name it either (links go only to the anchors of the
// window, and the older one takes no new links once the newer has arrived;
// both happen under the lock). Its planes then serve the next reference at
// once, without waiting for its delivery or its slot's reuse.
void return_planes_if_unread(PictureManager* m, PictureSlot* s) {
  if (s->coded && s->link_count == 0 && s->display_number != m->latest_anchor)
    return_quarter_planes(&m->quarter_planes, s->picture);
}

}  // namespace

PictureSlot* picture_manager_get_free_slot(PictureManager* m) {
  // An anchor that stopped being the latest one while nothing named it.
  {
    std::lock_guard<CriticalSection> guard(m->lock);
    for (PictureSlot* s : m->slots) return_planes_if_unread(m, s);
  }
  int probes = 0;
  for (;;) {
    PictureSlot* s = m->slots[size_t(m->search_index)];
    if (s->reference_count.load(std::memory_order_acquire) == 0 && s->display_number != m->latest_anchor) {
      // Nothing references the picture any more: planes it still holds (a
      // picture whose coding failed) go back for the next reference.
      return_quarter_planes(&m->quarter_planes, s->picture);
      reset_picture_slot(s);
      return s;
    }
    m->search_index = (m->search_index + 1) % m->pool_size;
    if (++probes == m->pool_size) {
      probes = 0;
      sleep_one_ms();
    }
  }
}

void picture_manager_submit(PictureManager* m, PictureSlot* slot) {
  m->pool_semaphore->wait();
  slot->reference_count.fetch_add(1);
  slot->display_number = ++m->display_counter;
  if (m->reference_window.empty()) {
    // Nothing to reference yet: the stream starts with an IDR whatever the
    // pattern says.
    slot->picture_type = SliceType::kI;
    slot->idr = 1;
    slot->emit_parameter_sets = 1;
  }
  if (slot->picture_type == SliceType::kB) {
    m->pending.push_back(slot);
    // The previous and latest anchors, the pending run and the next anchor
    // must fit in the pool at once, and the run must stay within what the
    // parameter sets signal. A run that goes further (a pattern of B letters
    // alone) is closed here: its newest B becomes a P, as at the end of the
    // stream.
    if (int32_t(m->pending.size()) > m->b_run_limit) picture_manager_flush(m);
    return;
  }
  if (slot->picture_type == SliceType::kI && slot->idr == 1 && !m->pending.empty()) picture_manager_flush(m);
  std::lock_guard<CriticalSection> guard(m->lock);
  if (slot->picture_type == SliceType::kP) {
    order_anchor(m, slot);
    PictureSlot* a0 = m->reference_window.front();
    link(&slot->l0_link, slot, a0);
    m->coding_queue.push_back(slot);
    release_pending_b(m, a0, slot);
    return;
  }
  order_anchor(m, slot);
  m->coding_queue.push_back(slot);
  if (m->pending.empty()) return;
  // A CRA: the pending B pictures precede it in display order and follow it
  // in coding order, referencing the previous anchor and the I.
  slot->picture->anchor_distance = -(int32_t(m->pending.size()) + 1);
  PictureSlot* a0 = m->reference_window.front();
  for (PictureSlot* b : m->pending) order_b(m, b, a0, slot, nullptr);
  m->pending.clear();
}

void picture_manager_flush(PictureManager* m) {
  std::lock_guard<CriticalSection> guard(m->lock);
  if (m->pending.empty()) return;
  PictureSlot* p = m->pending.back();
  m->pending.pop_back();
  p->picture_type = SliceType::kP;
  order_anchor(m, p);
  PictureSlot* a0 = m->reference_window.front();
  link(&p->l0_link, p, a0);
  m->coding_queue.push_back(p);
  release_pending_b(m, a0, p);
}

void picture_manager_picture_coded(PictureManager* m, PictureSlot* slot) {
  PictureSlot* references[3] = {slot->l0_link.load(), slot->l1_link.load(), slot->l1_second_link.load()};
  // Nobody else touches the slot's buffers now: its rows are coded, and the
  // host reuses the slot only after its delivery.
  release_coded_picture_buffers(slot->picture, slot->picture_type != SliceType::kB || slot->referenced_b != 0);
  {
    std::lock_guard<CriticalSection> guard(m->lock);
    slot->coded = 1;
    return_planes_if_unread(m, slot);
    for (PictureSlot* r : references)
      if (r) {
        --r->link_count;
        return_planes_if_unread(m, r);
      }
  }
  // Only now may the host reuse the references' slots.
  for (PictureSlot* r : references)
    if (r) r->reference_count.fetch_sub(1);
}

PictureSlot* picture_manager_next_to_encode(PictureManager* m) {
  std::lock_guard<CriticalSection> guard(m->lock);
  if (m->coding_queue.empty()) return nullptr;
  PictureSlot* s = m->coding_queue.front();
  m->coding_queue.pop_front();
  m->pool_semaphore->release();
  return s;
}

void fill_ref_lists(PictureSlot* slot, StorablePicture** l0, StorablePicture** l1, int32_t* l0_count,
                    int32_t* l1_count) {
  PictureSlot* a = slot->l0_link.load();
  PictureSlot* b = slot->l1_link.load();
  PictureSlot* c = slot->l1_second_link.load();
  l0[0] = a ? a->picture : nullptr;
  l1[0] = b ? b->picture : nullptr;
  l1[1] = c ? c->picture : nullptr;
  *l0_count = a ? 1 : 0;
  *l1_count = c ? 2 : b ? 1 : 0;
  // Later pictures take this one as their collocated picture and scale its
  // vectors by these distances.
  StorablePicture* p = slot->picture;
  for (int i = 0; i < *l0_count; ++i) p->poc_distance[i] = p->poc - l0[i]->poc;
  for (int i = 0; i < *l1_count; ++i) p->poc_distance[16 + i] = p->poc - l1[i]->poc;
}

}  // namespace zbhevc
