#pragma once
// Per-part animation of text: when each letter starts (in reading order, by
// word, by line or at random), where it is at the scene time, and the seeded
// random numbers the letters' order and scatter come from. Pure functions of
// their inputs: the same time gives the same picture.
//
// Other names: `animatePieces` animateParts, `staggerOffsets` groupDelays,
// `shuffledOrder` seededPermutation, `partAnimationHash` animHash.
#include "q3d/frame_append.h"
#include "q3d/mesh.h"
#include "q3d/scene.h"

#include <cstdint>
#include <vector>

namespace tarn::q3d {

// A value in [0, 1) from the fractional part of sin(12.9898 x) × 43758.5453.
float hash01(double x);
// A permutation of 0 .. n − 1 that depends only on n and the seed.
std::vector<std::int32_t> shuffledOrder(std::int32_t n, std::int32_t seed);

// Start offsets per item: the groups start one after another, each after
// the items of the groups before it times `spacing`, in group order or, with
// `shuffle`, in the order shuffledOrder(groups, seed + 2) gives.
std::vector<float> staggerOffsets(const std::vector<std::int32_t>& groupOfItem, float spacing,
                                  bool shuffle, std::int32_t seed);

// The start delay of every part of the mesh under the animation's follower
// mode (1 letters, 2 words, 3 lines, 4 random letters, 5 random words).
std::vector<float> pieceDelays(const ObjectAnim& anim, const Mesh& mesh);

// Every part's state at `time`: the in animation from its start values to
// rest, then the out animation from there; opacity never overshoots and
// ends clamped to 0..1.
std::vector<PieceState> animatePieces(const ObjectAnim& in, const ObjectAnim& out, const Mesh& mesh,
                                      float time);

// A hash of both animation records: equal records hash alike.
std::uint64_t partAnimationHash(const ObjectAnim& in, const ObjectAnim& out);

} // namespace tarn::q3d
