// The brace inserter's output: the braces it adds are tentative until their
// pair is certain. Text after a tentative brace is held back, so that a pair
// found unsafe later (it crosses a conditional line, its body turns out to be
// a macro statement, the text ends inside it) is left out whole: adding no
// braces never changes what a program means.
#ifndef QEL_PASSES_BRACE_LEDGER_H
#define QEL_PASSES_BRACE_LEDGER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel/byte_io.h"

namespace qel {

// Pairs are named by number; 0 names none.
using PairId = std::uint32_t;

class BraceLedger {
 public:
  // Past this many held bytes the oldest open pair is given up, so that the
  // held text stays bounded whatever the input.
  static constexpr std::size_t kHeldLimit = std::size_t{1} << 20;

  explicit BraceLedger(ByteSink& out) : out_(out) {}

  void put(unsigned char c) {
    if (holding_) {
      hold(&c, 1);
    } else {
      out_.put(c);
    }
  }
  void write(const unsigned char* data, std::size_t size) {
    if (holding_) {
      hold(data, size);
    } else {
      out_.write(data, size);
    }
  }
  void write(std::string_view text) {
    write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }

  // Writes a tentative "\n{\n"; the pair stays open until close().
  PairId open() {
    const PairId id = ++last_id_;
    markers_.push_back(Marker{held_.size(), MarkerKind::open, id, {}, false});
    pairs_.push_back(Pair{id, false, false});
    holding_ = true;
    return id;
  }
  // Writes the pair's "\n}"; nothing for a pair given up. The pair is
  // certain then, unless it is being watched.
  // Returns whether a brace was written.
  bool close(PairId id) {
    Pair* pair = find(id);
    if (pair == nullptr || pair->closed) return false;
    markers_.push_back(Marker{held_.size(), MarkerKind::close, id, {}, false});
    pair->closed = true;
    if (!pair->watched) settle_pair(id);
    return true;
  }

  // Every pair not yet certain is given up.
  void give_up_all() {
    while (!pairs_.empty()) give_up(pairs_.back().id);
  }

  // The last pair opened; later pairs have greater numbers.
  PairId last_id() const { return last_id_; }

  // A place for closes decided later (held output waiting for a word).
  void reserve_slot() {
    markers_.push_back(Marker{held_.size(), MarkerKind::slot, 0, {}, false});
    ++open_slots_;
    holding_ = true;
  }
  // Fills the slot reserved last with the closes of these pairs.
  void fill_slot(const std::vector<PairId>& ids) {
    for (auto it = markers_.rbegin(); it != markers_.rend(); ++it) {
      if (it->kind != MarkerKind::slot) continue;
      it->kind = MarkerKind::filled;
      for (PairId id : ids) {
        Pair* pair = find(id);
        if (pair == nullptr || pair->closed) continue;
        it->ids.push_back(id);
        pair->closed = true;
      }
      break;
    }
    --open_slots_;
    holding_ = holding();
    for (PairId id : ids) {
      const Pair* pair = find(id);
      if (pair != nullptr && !pair->watched) settle_pair(id);
    }
    if (!holding()) flush();
  }

  // A watched pair stays tentative after its close until confirmed.
  void watch(PairId id) {
    if (Pair* pair = find(id)) pair->watched = true;
  }
  void confirm(PairId id) {
    Pair* pair = find(id);
    if (pair == nullptr) return;
    pair->watched = false;
    if (pair->closed) settle_pair(id);
  }

  // Leaves out the pair's braces, those written and those to come.
  void give_up(PairId id) {
    if (id == 0 || find(id) == nullptr) return;
    for (Marker& m : markers_) {
      if (m.id == id) m.dropped = true;
      std::erase(m.ids, id);
    }
    settle_pair(id);
  }
  // Whether the pair's braces are still to be decided (open, or closed and watched).
  bool tentative(PairId id) const {
    return std::any_of(pairs_.begin(), pairs_.end(), [id](const Pair& p) { return p.id == id; });
  }

  // At the end of the text: a pair still open never closes and is given up;
  // a watched one is certain, nothing being left to follow it.
  void finish() {
    while (!pairs_.empty()) {
      const Pair pair = pairs_.back();
      if (pair.closed) {
        confirm(pair.id);
      } else {
        give_up(pair.id);
      }
    }
    open_slots_ = 0;
    holding_ = false;
    flush();
  }

 private:
  enum class MarkerKind : std::uint8_t { open, close, slot, filled };
  struct Marker {
    std::size_t offset;  // in held_
    MarkerKind kind;
    PairId id;
    std::vector<PairId> ids;  // a filled slot's closes
    bool dropped = false;
  };
  struct Pair {
    PairId id;
    bool closed;
    bool watched;
  };

  bool holding() const { return !pairs_.empty() || open_slots_ > 0; }

  void hold(const unsigned char* data, std::size_t size) {
    held_.append(reinterpret_cast<const char*>(data), size);
    if (held_.size() > kHeldLimit) relieve();
  }

  Pair* find(PairId id) {
    for (Pair& p : pairs_) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }

  void settle_pair(PairId id) {
    std::erase_if(pairs_, [id](const Pair& p) { return p.id == id; });
    holding_ = holding();
    if (!holding_) flush();
  }

  void write_marker(const Marker& m) {
    switch (m.kind) {
      case MarkerKind::open:
        if (!m.dropped) out_.write("\n{\n");
        break;
      case MarkerKind::close:
        if (!m.dropped) out_.write("\n}");
        break;
      case MarkerKind::filled:
        for (std::size_t i = 0; i < m.ids.size(); ++i) out_.write("\n}");
        break;
      case MarkerKind::slot: break;
    }
  }

  // Writes the held text and its markers up to offset end of held_ (and the
  // markers placed there when all of it goes).
  void flush_until(std::size_t end, std::size_t marker_end) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < marker_end; ++i) {
      const Marker& m = markers_[i];
      out_.write(reinterpret_cast<const unsigned char*>(held_.data()) + at, m.offset - at);
      at = m.offset;
      write_marker(m);
    }
    out_.write(reinterpret_cast<const unsigned char*>(held_.data()) + at, end - at);
    markers_.erase(markers_.begin(), markers_.begin() + static_cast<std::ptrdiff_t>(marker_end));
    held_.erase(0, end);
    for (Marker& m : markers_) m.offset -= end;
  }

  void flush() { flush_until(held_.size(), markers_.size()); }

  // Too much held: the oldest open pair is given up, and the text up to the
  // next one that holds it back goes out.
  void relieve() {
    while (held_.size() > kHeldLimit && holding()) {
      std::size_t first = markers_.size();
      for (std::size_t i = 0; i < markers_.size(); ++i) {
        const Marker& m = markers_[i];
        if (m.kind == MarkerKind::slot || (m.kind == MarkerKind::open && find(m.id) != nullptr)) {
          first = i;
          break;
        }
      }
      if (first == markers_.size()) break;
      if (markers_[first].kind == MarkerKind::slot) return;  // its owner resolves it
      give_up(markers_[first].id);
      if (!holding()) return;
      // Write out what comes before the next marker that still holds.
      std::size_t next = first + 1;
      while (next < markers_.size()) {
        const Marker& m = markers_[next];
        if (m.kind == MarkerKind::slot || (m.kind == MarkerKind::open && find(m.id) != nullptr)) {
          break;
        }
        ++next;
      }
      const std::size_t end = next < markers_.size() ? markers_[next].offset : held_.size();
      flush_until(end, next);
    }
  }

  ByteSink& out_;
  std::string held_;
  std::vector<Marker> markers_;
  std::vector<Pair> pairs_;  // tentative pairs, oldest first
  PairId last_id_ = 0;
  int open_slots_ = 0;
  // Output goes to held_ rather than out_ (a pair or a slot is open).
  bool holding_ = false;
};

}  // namespace qel

#endif  // QEL_PASSES_BRACE_LEDGER_H
