/*
 * Triangulates a polygon with holes by cutting ears off a circular doubly linked list of nodes.
 * The first ring is the outline and the rest are holes; run links them in opposite windings, joins
 * each hole to the outline by a bridge, and cutEars then emits index triples until the ring is
 * used up. When no ear is left it filters, cures small crossings and finally splits the ring in
 * two and recurses. Indices count the points of all rings in sequence. Nodes stay allocated as
 * long as the Earcut object, which lets code read the links of a node already removed from its
 * ring.
 */
#include "q3d/earcut.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <tuple>

namespace tarn::q3d {

namespace {

constexpr std::uint32_t kIndexMask = 0x7FFFFFFFu;
// The top bit is taken from the index, so vertex numbers must stay below 2^31.
constexpr std::uint32_t kSteinerBit = 0x80000000u;

// One occurrence of a vertex in a ring. Bridges and splits create further nodes with the same
// index, so comparing pointers and comparing indices answer different questions.
struct Node {
  double x = 0, y = 0;
  Node* prev = nullptr;
  Node* next = nullptr;
  // Holds two things in turn: the number of the node's chunk while holes are bridged, then its
  // position on the z-order curve once indexCurve has run.
  std::int32_t z = 0;
  std::uint32_t word = 0; // vertex index, and the one-point-hole bit on top
  Node* prevZ = nullptr;
  Node* nextZ = nullptr;

  std::uint32_t index() const { return word & kIndexMask; }
  bool steiner() const { return (word & kSteinerBit) != 0; }
};

// Twice the signed area of the triangle, negative for a counterclockwise turn with y up: (0,0),
// (1,0), (1,1) gives -1. The outline is linked counterclockwise, so a negative value at a node
// means a convex corner, a positive one a reflex corner and zero a straight line.
double area(const Node* p, const Node* q, const Node* r) {
  return (q->y - p->y) * (r->x - q->x) - (q->x - p->x) * (r->y - q->y);
}

bool equals(const Node* p, const Node* q) {
  return p->x == q->x && p->y == q->y;
}

// Points on the border count as inside. The corners must be given counterclockwise with y up; in
// the other order inner points fail.
bool pointInTriangle(double ax, double ay, double bx, double by, double cx, double cy, double px,
                     double py) {
  return (cx - px) * (ay - py) >= (ax - px) * (cy - py) &&
         (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
         (bx - px) * (cy - py) >= (cx - px) * (by - py);
}

bool pointInTriangle(const Node* a, const Node* b, const Node* c, const Node* p) {
  return pointInTriangle(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y);
}

// Only a bounding box test, so it answers the question only for a q already known to be collinear
// with p and r.
bool onSegment(const Node* p, const Node* q, const Node* r) {
  return q->x <= std::max(p->x, r->x) && q->x >= std::min(p->x, r->x) &&
         q->y <= std::max(p->y, r->y) && q->y >= std::min(p->y, r->y);
}

int sign(double v) {
  return (v > 0) - (v < 0);
}

// A proper crossing needs the ends of each segment strictly on opposite sides of the other.
// Touching and overlapping segments count only when collinear is set: isValidDiagonal asks for
// that, cureLocalIntersections does not.
bool intersects(const Node* p1, const Node* q1, const Node* p2, const Node* q2, bool collinear) {
  const double o1 = area(p1, q1, p2);
  const double o2 = area(p1, q1, q2);
  const double o3 = area(p2, q2, p1);
  const double o4 = area(p2, q2, q1);
  const int s1 = sign(o1), s2 = sign(o2), s3 = sign(o3), s4 = sign(o4);
  if (s1 != 0 && s2 != 0 && s1 != s2 && s3 != 0 && s4 != 0 && s3 != s4) return true;
  if (!collinear) return false;
  return (o1 == 0 && onSegment(p1, p2, q1)) || (o2 == 0 && onSegment(p1, q2, q1)) ||
         (o3 == 0 && onSegment(p2, p1, q2)) || (o4 == 0 && onSegment(p2, q1, q2));
}

// Tells whether the line from a towards b starts out into the polygon. At a convex corner b must
// lie within both edges; at a reflex corner it is enough to be on the inner side of one.
bool locallyInside(const Node* a, const Node* b) {
  if (area(a->prev, a, a->next) < 0) return area(a, b, a->next) >= 0 && area(a, a->prev, b) >= 0;
  return area(a, b, a->prev) < 0 || area(a, a->next, b) < 0;
}

bool middleInside(const Node* a, const Node* b) {
  const double mx = (a->x + b->x) / 2;
  const double my = (a->y + b->y) / 2;
  bool inside = false;
  const Node* p = a;
  do {
    // Even-odd count of the edges to the right of the midpoint. Comparing with < on both ends
    // counts a vertex at that height once and skips horizontal edges, so the division never has a
    // zero divisor.
    if ((my < p->y) != (my < p->next->y) &&
        mx < (p->next->x - p->x) * (my - p->y) / (p->next->y - p->y) + p->x)
      inside = !inside;
    p = p->next;
  } while (p != a);
  return inside;
}

// Decides in findHoleBridge between two candidates with the same angle and the same x, as happens
// when earlier bridges left several nodes at one point.
bool sectorContainsSector(const Node* m, const Node* p) {
  return area(m->prev, m, p->prev) < 0 && area(p->next, m, m->next) < 0;
}

struct Box {
  double minX, minY, maxX, maxY;
  void include(const Node* p) {
    minX = std::min(minX, p->x);
    minY = std::min(minY, p->y);
    maxX = std::max(maxX, p->x);
    maxY = std::max(maxY, p->y);
  }
};

// A run of at most 16 edges of the outer ring with the box around them, so
// that hole bridging skips runs that cannot hold a crossing.
struct Chunk {
  Box box;
  Node* start;
  Node* end;
};

class Earcut {
public:
  std::vector<std::uint32_t> indices;

  void run(const PathsD& rings);

private:
  Node* newNode(double x, double y, std::uint32_t index);
  Node* insertNode(std::uint32_t index, const PointD& p, Node* last);
  void removeNode(Node* p);
  Node* link(const PathD& ring, bool outerOrder);
  Node* eliminateHoles(const PathsD& rings, Node* outer);
  Node* eliminateHole(Node* hole, Node* outer);
  Node* findHoleBridge(Node* h, Node* outer);
  Node* split(Node* a, Node* b);
  Node* filter(Node* start, Node* end);
  void cutEars(Node* ear);
  bool isEar(const Node* ear) const;
  bool isEarHashed(const Node* ear) const;
  void indexCurve(Node* start);
  Node* cureLocalIntersections(Node* start);
  void splitEarcut(Node* start);
  bool isValidDiagonal(const Node* a, const Node* b) const;
  std::int32_t zOrder(double x, double y) const;
  void buildChunks(Node* start, Node* stop);
  Node* liveStart(Chunk& c) const;
  Node* liveEnd(Chunk& c) const;
  void emit(const Node* a, const Node* b, const Node* c);

  // Number of points in the rings linked so far, which is the index of the next ring's first
  // point.
  std::int64_t offset_ = 0;
  bool hashing_ = false;
  // Set by filter and cleared by cutEars, which uses it to learn whether filtering changed the
  // ring.
  bool removed_ = false;
  double minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0, invSize_ = 0;
  // Nodes are handed out from fixed blocks and never move, so pointers to them stay valid as more
  // are added.
  std::vector<std::unique_ptr<Node[]>> blocks_;
  std::size_t blockSize_ = 256;
  std::size_t blockUsed_ = 0;
  std::size_t nodeCount_ = 0;
  std::vector<Node*> holeQueue_;
  std::vector<Node*> zScratch_;
  std::vector<Chunk> chunks_;
  // True only while the z fields hold chunk numbers; removeNode must not read them that way at
  // other times.
  bool bridging_ = false;
};

Node* Earcut::newNode(double x, double y, std::uint32_t index) {
  if (blocks_.empty() || blockUsed_ == blockSize_) {
    blocks_.push_back(std::make_unique<Node[]>(blockSize_));
    blockUsed_ = 0;
  }
  Node* n = &blocks_.back()[blockUsed_++];
  *n = Node{};
  n->x = x;
  n->y = y;
  n->word = index & kIndexMask;
  ++nodeCount_;
  return n;
}

Node* Earcut::insertNode(std::uint32_t index, const PointD& pt, Node* last) {
  Node* p = newNode(pt.x, pt.y, index);
  if (!last) {
    p->prev = p;
    p->next = p;
  } else {
    p->next = last->next;
    p->prev = last;
    last->next->prev = p;
    last->next = p;
  }
  return p;
}

void Earcut::removeNode(Node* p) {
  // The links of p itself are left as they were. A removed node can therefore be recognised by
  // p->prev->next != p, and walks can still leave it through p->next.
  p->next->prev = p->prev;
  p->prev->next = p->next;
  if (p->prevZ) p->prevZ->nextZ = p->nextZ;
  if (p->nextZ) p->nextZ->prevZ = p->prevZ;
  if (bridging_) {
    // The removal creates a new edge from p->prev to p->next. The chunk of p->prev has to cover
    // it, or findHoleBridge could skip a chunk that holds the crossing.
    const std::int32_t k = p->prev->z;
    if (k >= 0 && static_cast<std::size_t>(k) < chunks_.size()) chunks_[k].box.include(p->next);
  }
}

Node* Earcut::link(const PathD& ring, bool outerOrder) {
  const std::size_t n = ring.size();
  // Twice the ring's area by the shoelace sum, positive for counterclockwise with y up. The square
  // (0,0), (1,0), (1,1), (0,1) gives 2.
  double sum = 0;
  for (std::size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++)
    sum += (ring[j].x - ring[i].x) * (ring[i].y + ring[j].y);
  Node* last = nullptr;
  auto add = [&](std::size_t i) {
    // A point that is not a number has no place in a ring; its index stays
    // unused so the numbering of the others is kept.
    if (!std::isfinite(ring[i].x) || !std::isfinite(ring[i].y)) return;
    last = insertNode(static_cast<std::uint32_t>(offset_ + static_cast<std::int64_t>(i)), ring[i],
                      last);
  };
  // Keeps or reverses the input order so that the outline ends up counterclockwise and holes
  // clockwise, whatever the winding they arrive in. Reversing changes the links only, not the
  // vertex indices.
  if (outerOrder == (sum > 0)) {
    for (std::size_t i = 0; i < n; ++i)
      add(i);
  } else {
    for (std::size_t i = n; i-- > 0;)
      add(i);
  }
  // A ring that repeats its first point at the end loses the repeated node; a ring of a single
  // point is left alone.
  if (last && equals(last, last->next) && last->next != last) {
    Node* next = last->next;
    removeNode(last);
    last = next;
  }
  // Advances by the full ring size, also counting points that were skipped, so later rings keep
  // their numbering.
  offset_ += static_cast<std::int64_t>(n);
  return last;
}

void Earcut::emit(const Node* a, const Node* b, const Node* c) {
  indices.push_back(a->index());
  indices.push_back(b->index());
  indices.push_back(c->index());
}

void Earcut::run(const PathsD& rings) {
  indices.clear();
  offset_ = 0;
  if (rings.empty()) return;

  // More than 80 points in total switch on the z-order search; exactly 80 leave the threshold at 0
  // and the plain scan in use. The loop stops early, so n may fall short of the total and serves
  // only to size storage.
  std::int64_t threshold = 80;
  std::size_t n = 0;
  for (const PathD& ring : rings) {
    if (threshold < 0) break;
    threshold -= static_cast<std::int64_t>(ring.size());
    n += ring.size();
  }
  hashing_ = threshold < 0;
  indices.reserve(n + rings[0].size());
  // Half as many nodes again leave room for the copies split makes; newNode adds further blocks if
  // they run out.
  blockSize_ = std::max<std::size_t>(256, n * 3 / 2);

  Node* outer = link(rings[0], true);
  // One or two nodes enclose no area, so nothing is emitted.
  if (!outer || outer->prev == outer->next) return;
  if (rings.size() > 1) outer = eliminateHoles(rings, outer);
  if (!outer) return;

  if (hashing_) {
    const Node* p = outer;
    minX_ = maxX_ = p->x;
    minY_ = maxY_ = p->y;
    do {
      minX_ = std::min(minX_, p->x);
      minY_ = std::min(minY_, p->y);
      maxX_ = std::max(maxX_, p->x);
      maxY_ = std::max(maxY_, p->y);
      p = p->next;
    } while (p != outer);
    const double extent = std::max(maxX_ - minX_, maxY_ - minY_);
    // Scales the larger side to 32767, so each coordinate fits 15 bits for zOrder. A zero extent
    // would divide by zero, and with 0 all points share one cell.
    invSize_ = extent > 0 ? 32767.0 / extent : 0.0;
  }
  cutEars(outer);
}

Node* Earcut::eliminateHoles(const PathsD& rings, Node* outer) {
  holeQueue_.clear();
  std::size_t points = rings[0].size();
  for (std::size_t i = 1; i < rings.size(); ++i) {
    points += rings[i].size();
    Node* list = link(rings[i], false);
    if (!list) continue;
    // A hole of one point becomes a zero-length loop once bridged, which filter would take for a
    // duplicate and drop; the bit makes it stay.
    if (list == list->next) list->word |= kSteinerBit;
    Node* leftmost = list;
    Node* p = list;
    do {
      if (p->x < leftmost->x || (p->x == leftmost->x && p->y < leftmost->y)) leftmost = p;
      p = p->next;
    } while (p != list);
    holeQueue_.push_back(leftmost);
  }

  // Holes meeting at their leftmost point go in the order of their outgoing
  // edges, the clockwise-turning one first. From a leftmost point every edge
  // points into the right half-plane, where its angle orders alike.
  auto key = [](const Node* a) {
    // Sorting by x matters because bridges look to the left: holes further left are already part
    // of the outline when a later hole searches for its bridge. One-point holes come before others
    // at the same place.
    const bool self = equals(a, a->next);
    const double angle = self ? 0.0 : std::atan2(a->next->y - a->y, a->next->x - a->x);
    return std::make_tuple(a->x, a->y, self ? 0 : 1, angle);
  };
  std::sort(holeQueue_.begin(), holeQueue_.end(),
            [&](const Node* a, const Node* b) { return key(a) < key(b); });

  chunks_.clear();
  chunks_.reserve(holeQueue_.size() + (points + 2 * holeQueue_.size() + 15) / 16 + 2);
  buildChunks(outer, outer);
  // Switched on only after buildChunks has numbered the nodes of the outline.
  bridging_ = true;
  for (Node* hole : holeQueue_)
    outer = eliminateHole(hole, outer);
  bridging_ = false;
  return filter(outer, nullptr);
}

// Covers the edges from start to stop with chunks of up to 16 edges each. Testing stop after the
// step lets start and stop be the same node, which means the whole ring.
void Earcut::buildChunks(Node* start, Node* stop) {
  Node* s = start;
  do {
    const auto k = static_cast<std::int32_t>(chunks_.size());
    Chunk c{{s->x, s->y, s->x, s->y}, s, s};
    Node* e = s;
    for (int i = 0; i < 16; ++i) {
      e->z = k;
      e = e->next;
      c.box.include(e);
      if (e == stop) break;
    }
    c.end = e;
    chunks_.push_back(c);
    s = e;
  } while (s != stop);
}

// If the chunk's first node has been removed, moves on to the next one still in the ring and
// stores it, so that later calls need not repeat the walk.
Node* Earcut::liveStart(Chunk& c) const {
  std::size_t guard = nodeCount_;
  while (c.start->prev->next != c.start && guard-- > 0)
    c.start = c.start->next;
  return c.start;
}

Node* Earcut::liveEnd(Chunk& c) const {
  std::size_t guard = nodeCount_;
  while (c.end->prev->next != c.end && guard-- > 0)
    c.end = c.end->next;
  return c.end;
}

Node* Earcut::eliminateHole(Node* hole, Node* outer) {
  Node* bridge = findHoleBridge(hole, outer);
  // A hole without a bridge is left out and the outline stays as it was.
  if (!bridge) return outer;
  Node* bridgeReverse = split(bridge, hole);
  // The new stretch runs from the bridge around the hole, back over the copies and up to the node
  // that used to follow the bridge. It needs chunks of its own so that later holes can attach to
  // it.
  buildChunks(bridge, bridgeReverse->next->next);
  filter(bridgeReverse, bridgeReverse->next);
  // Returns the node filter ends on, since the bridge node may itself have been removed as a
  // duplicate or straight point.
  return filter(bridge, bridge->next);
}

// Looks left from the hole's leftmost point for the closest outline edge, then picks an outline
// node that the point can see. A null result means that no edge lies to the left.
Node* Earcut::findHoleBridge(Node* h, Node* outer) {
  if (equals(h, outer)) return outer;
  if (chunks_.empty()) return nullptr;
  const double hx = h->x, hy = h->y;
  double qx = std::numeric_limits<double>::lowest();
  Node* m = nullptr;

  for (std::size_t k = 0; k < chunks_.size(); ++k) {
    Chunk& c = chunks_[k];
    // Besides missing the ray, a chunk can be skipped when it lies wholly left of the best
    // crossing so far, because only a larger x replaces it.
    if (!(c.box.minY <= hy && hy <= c.box.maxY && c.box.minX <= hx && qx < c.box.maxX)) continue;
    // A chunk over a whole short ring starts and ends at one node: the walk
    // takes at least one step.
    Node* end = liveEnd(c);
    Node* p = liveStart(c);
    std::size_t guard = nodeCount_;
    for (bool first = true; (first || p != end) && guard-- > 0; p = p->next, first = false) {
      if (p->prev->next != p) continue;
      if (equals(h, p->next)) return p->next;
      // Only edges running downwards are considered: on a counterclockwise outline these have the
      // interior on their right, where the hole is.
      if (hy <= p->y && hy >= p->next->y && p->next->y != p->y) {
        // For an edge from (0,10) to (5,0) and hy = 4 this gives 0 + (-6 * 5) / -10 = 3; the end
        // with the smaller x, here (0,10), becomes the first candidate.
        const double x = p->x + (hy - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
        if (x <= hx && x > qx) {
          qx = x;
          m = p->x < p->next->x ? p : p->next;
          if (x == hx) return m;
        }
      }
    }
  }
  if (!m) return nullptr;

  // The edge's end may be hidden behind other parts of the outline. Any node inside the triangle
  // of hole point, crossing and m could block the view, so the one at the smallest angle to the
  // ray is taken instead.
  const double mx = m->x, my = m->y;
  Node* best = m;
  double tanMin = std::numeric_limits<double>::max();
  for (std::size_t k = 0; k < chunks_.size(); ++k) {
    Chunk& c = chunks_[k];
    if (!(c.box.minX <= hx && mx <= c.box.maxX && std::min(my, hy) <= c.box.maxY &&
          std::max(my, hy) >= c.box.minY))
      continue;
    Node* end = liveEnd(c);
    Node* p = liveStart(c);
    std::size_t guard = nodeCount_;
    for (bool first = true; (first || p != end) && guard-- > 0; p = p->next, first = false) {
      if (p->prev->next != p) continue;
      if (!(hx >= p->x && p->x >= mx && hx != p->x)) continue;
      // The first and last corner swap with the side m lies on, which keeps the triangle in the
      // winding pointInTriangle needs.
      if (!pointInTriangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, p->x, p->y))
        continue;
      if (!(locallyInside(p, h) || (p->y == hy && p->next->y == hy && p->next->x > hx))) continue;
      // The slope against the ray: from a hole point at (5,4), node (2,5) gives 1/3 and node
      // (3,4.5) gives 0.25, so the second wins. The check above has ruled out a zero divisor.
      const double tan = std::abs(hy - p->y) / (hx - p->x);
      if (tan < tanMin || std::isnan(tan) || std::isnan(tanMin) ||
          (tan == tanMin &&
           (p->x > best->x || (p->x == best->x && sectorContainsSector(best, p))))) {
        best = p;
        tanMin = tan;
      }
    }
  }
  return best;
}

// Links a to b and adds copies of both for the way back. Within one ring this cuts it into two;
// between two rings it joins them into one, which is how holes are bridged. The returned copy of b
// lies on the other side of the new edge.
Node* Earcut::split(Node* a, Node* b) {
  Node* a2 = newNode(a->x, a->y, a->index());
  Node* b2 = newNode(b->x, b->y, b->index());
  Node* an = a->next;
  Node* bp = b->prev;
  a->next = b;
  b->prev = a;
  a2->next = an;
  an->prev = a2;
  b2->next = a2;
  a2->prev = b2;
  bp->next = b2;
  b2->prev = bp;
  return b2;
}

// Removes nodes that repeat their successor or lie on a straight line. With an end it checks the
// stretch up to that node; without one it goes round until a whole turn removes nothing. After
// each removal it steps back, because the previous node has a new neighbour and may now be
// superfluous.
Node* Earcut::filter(Node* start, Node* end) {
  if (!start) return start;
  // Every step either advances or removes a node; the guard only bounds
  // rings that were linked wrongly.
  std::size_t guard = 4 * nodeCount_ + 16;
  auto stays = [](const Node* p) {
    return p->next == p || p->steiner() || (!equals(p, p->next) && area(p->prev, p, p->next) != 0);
  };
  if (end) {
    Node* p = start;
    while (guard-- > 0) {
      if (stays(p)) {
        if (p == end) return end;
        p = p->next;
      } else {
        Node* prev = p->prev;
        if (p == end) end = prev;
        removeNode(p);
        removed_ = true;
        p = prev;
      }
    }
    return end;
  }
  Node* marker = start;
  Node* p = start;
  while (guard-- > 0) {
    if (stays(p)) {
      if (p->next == marker) return marker;
      p = p->next;
    } else {
      marker = p->prev;
      removeNode(p);
      removed_ = true;
      p = marker;
    }
  }
  return marker;
}

std::int32_t Earcut::zOrder(double x, double y) const {
  auto cell = [](double v) -> std::uint32_t {
    // Also sends NaN to 0, and with the upper clamp keeps the conversion to an integer in range.
    if (!(v > 0)) return 0;
    if (v >= 32767.0) return 32767;
    return static_cast<std::uint32_t>(v);
  };
  std::uint32_t ix = cell((x - minX_) * invSize_);
  std::uint32_t iy = cell((y - minY_) * invSize_);
  // Spreads the 15 bits of each coordinate so that x takes the even and y the odd positions. For
  // ix = 3 and iy = 1 the parts are 5 and 2, together 7; the result has at most 30 bits and stays
  // positive.
  ix = (ix | (ix << 8)) & 0x00FF00FF;
  ix = (ix | (ix << 4)) & 0x0F0F0F0F;
  ix = (ix | (ix << 2)) & 0x33333333;
  ix = (ix | (ix << 1)) & 0x55555555;
  iy = (iy | (iy << 8)) & 0x00FF00FF;
  iy = (iy | (iy << 4)) & 0x0F0F0F0F;
  iy = (iy | (iy << 2)) & 0x33333333;
  iy = (iy | (iy << 1)) & 0x55555555;
  return static_cast<std::int32_t>(ix | (iy << 1));
}

void Earcut::indexCurve(Node* start) {
  zScratch_.clear();
  Node* p = start;
  do {
    p->z = zOrder(p->x, p->y);
    zScratch_.push_back(p);
    p = p->next;
  } while (p != start);
  std::sort(zScratch_.begin(), zScratch_.end(),
            [](const Node* a, const Node* b) { return a->z < b->z; });
  // Builds a second list through the same nodes, open at both ends. removeNode keeps it in step,
  // so cut ears vanish from it as well.
  for (std::size_t i = 0; i < zScratch_.size(); ++i) {
    zScratch_[i]->prevZ = i > 0 ? zScratch_[i - 1] : nullptr;
    zScratch_[i]->nextZ = i + 1 < zScratch_.size() ? zScratch_[i + 1] : nullptr;
  }
}

bool Earcut::isEar(const Node* ear) const {
  const Node* a = ear->prev;
  const Node* c = ear->next;
  const double x0 = std::min({a->x, ear->x, c->x}), x1 = std::max({a->x, ear->x, c->x});
  const double y0 = std::min({a->y, ear->y, c->y}), y1 = std::max({a->y, ear->y, c->y});
  // Only a reflex or straight node can block, because an outline that enters the triangle has such
  // a corner inside it. Nodes at the same place as a are passed over, since bridges leave several
  // nodes at one point.
  for (const Node* p = c->next; p != a; p = p->next) {
    if (p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 && !equals(p, a) &&
        pointInTriangle(a, ear, c, p) && area(p->prev, p, p->next) >= 0)
      return false;
  }
  return true;
}

bool Earcut::isEarHashed(const Node* ear) const {
  const Node* a = ear->prev;
  const Node* c = ear->next;
  const double x0 = std::min({a->x, ear->x, c->x}), x1 = std::max({a->x, ear->x, c->x});
  const double y0 = std::min({a->y, ear->y, c->y}), y1 = std::max({a->y, ear->y, c->y});
  // The curve value never falls when x or y grows, so every point inside the triangle's box lies
  // between the values of its two corners. Walking both ways from the ear and stopping at these
  // bounds misses none.
  const std::int32_t minZ = zOrder(x0, y0);
  const std::int32_t maxZ = zOrder(x1, y1);
  auto blocks = [&](const Node* p) {
    return p != c && p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 && !equals(p, a) &&
           pointInTriangle(a, ear, c, p) && area(p->prev, p, p->next) >= 0;
  };
  for (const Node* p = ear->nextZ; p && p->z <= maxZ; p = p->nextZ)
    if (blocks(p)) return false;
  for (const Node* p = ear->prevZ; p && p->z >= minZ; p = p->prevZ)
    if (blocks(p)) return false;
  return true;
}

void Earcut::cutEars(Node* ear) {
  if (!ear) return;
  // Needed on every call, also the recursive ones: nodes made by split are not yet in the z list.
  if (hashing_) indexCurve(ear);
  bool cured = false;
  Node* stop = ear;
  while (ear->prev != ear->next) {
    Node* prev = ear->prev;
    Node* next = ear->next;
    // Just a convex corner with no other node in its triangle is cut off. The turn then starts
    // afresh from the next node, because the cut may have made new ears.
    if (area(prev, ear, next) < 0 && (hashing_ ? isEarHashed(ear) : isEar(ear))) {
      emit(prev, ear, next);
      removeNode(ear);
      ear = next;
      stop = next;
      continue;
    }
    ear = next;
    if (ear != stop) continue;
    // A full turn without an ear: drop what filtering can, then cure local
    // crossings once, then split the ring.
    removed_ = false;
    ear = filter(ear, nullptr);
    if (!removed_) {
      // Curing is tried once per call. If a later full turn still finds no ear and nothing to
      // filter, splitting is the last resort and takes over the rest of this ring.
      if (cured) {
        splitEarcut(ear);
        return;
      }
      ear = cureLocalIntersections(ear);
      cured = true;
    }
    stop = ear;
  }
}

Node* Earcut::cureLocalIntersections(Node* start) {
  Node* p = start;
  bool appended = false;
  do {
    Node* a = p->prev;
    Node* b = p->next->next;
    // Looks for the edges on either side of p -> p->next crossing each other. The triangle a, p, b
    // is emitted and both middle nodes are dropped, so the ring then runs straight from a to b.
    if (intersects(a, p, p->next, b, false) && locallyInside(a, b) && locallyInside(b, a)) {
      emit(a, p, b);
      appended = true;
      removeNode(p);
      // Still reaches the right node, because removing p left its own next pointer in place.
      removeNode(p->next);
      p = start = b;
    }
    p = p->next;
  } while (p != start);
  return appended ? filter(p, nullptr) : p;
}

void Earcut::splitEarcut(Node* start) {
  Node* a = start;
  do {
    // Starts two nodes after a and stops before its predecessor, since neighbours are already
    // joined by an edge. Comparing indices also excludes copies of the same vertex.
    for (Node* b = a->next->next; b != a->prev; b = b->next) {
      if (a->index() != b->index() && isValidDiagonal(a, b)) {
        Node* c = split(a, b);
        a = filter(a, a->next);
        c = filter(c, c->next);
        cutEars(a);
        cutEars(c);
        // The recursive calls finish both halves, so the first valid diagonal ends the search. If
        // none is found, the remaining ring yields no further triangles.
        return;
      }
    }
    a = a->next;
  } while (a != start);
}

bool Earcut::isValidDiagonal(const Node* a, const Node* b) const {
  // Two different vertices at one place may be joined by a diagonal of length zero if both corners
  // are reflex, which separates parts of a ring that touch in a point.
  const bool zero = equals(a, b) && area(a->prev, a, a->next) > 0 && area(b->prev, b, b->next) > 0;
  if (a->next->index() == b->index()) return false;
  if (!(zero || (locallyInside(a, b) && locallyInside(b, a) &&
                 (area(a->prev, a, b->prev) != 0 || area(a, b->prev, b) != 0))))
    return false;
  const double dx0 = std::min(a->x, b->x), dx1 = std::max(a->x, b->x);
  const double dy0 = std::min(a->y, b->y), dy1 = std::max(a->y, b->y);
  const Node* p = a;
  do {
    const Node* q = p->next;
    // Edges that share a vertex with the diagonal would touch it without crossing, so they are
    // exempt. The box comparison rejects distant edges before the costlier test.
    if (p->index() != a->index() && q->index() != a->index() && p->index() != b->index() &&
        q->index() != b->index() && std::max(p->x, q->x) >= dx0 && std::min(p->x, q->x) <= dx1 &&
        std::max(p->y, q->y) >= dy0 && std::min(p->y, q->y) <= dy1 && intersects(p, q, a, b, true))
      return false;
    p = q;
  } while (p != a);
  // A diagonal that crosses nothing can still run outside the polygon, so its midpoint is checked
  // last.
  return zero || middleInside(a, b);
}

} // namespace

std::vector<std::uint32_t> earcut(const PathsD& rings) {
  Earcut e;
  e.run(rings);
  // The result is a member, not a local variable, so without the move it would be copied.
  return std::move(e.indices);
}

} // namespace tarn::q3d
