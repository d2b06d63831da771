/*
 * Recognises property keys by their text, either whole or by prefix. isMaterialLayerProperty
 * relies on splitSlotMatch to take slot keys apart, while physics links are looked up in a fixed
 * list. Nothing is stored between calls.
 */
#include "core/base/material_keys.h"
#include "core/base/property_keys.h"

#include <cstdint>

namespace tarn::core {

namespace {
constexpr std::string_view kSlotPrefix = "material.slot.";
constexpr std::string_view kEdgePrefix = "material.edge.";
} // namespace

std::string edgeMaterialMatch(std::string_view suffix) {
  return std::string(kEdgePrefix) + std::string(suffix);
}

// Splits "material.slot.3.layer" into 3 and "layer". The outputs are written only on success, and
// rest points into key's characters, so it must not outlive them.
bool splitSlotMatch(std::string_view key, std::int32_t& slot, std::string_view& rest) {
  // substr clamps its length, so a key shorter than the prefix simply compares unequal.
  if (key.substr(0, kSlotPrefix.size()) != kSlotPrefix) return false;
  const std::string_view after = key.substr(kSlotPrefix.size());
  const std::size_t dot = after.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::int64_t n = 0;
  for (char c : after.substr(0, dot)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    // Checked after each digit, so the 64-bit n cannot overflow however long the number is.
    if (n > INT32_MAX) return false;
  }
  slot = static_cast<std::int32_t>(n);
  rest = after.substr(dot + 1);
  return true;
}

bool isMaterialLayerProperty(std::string_view key) {
  if (key == keys::materialLayer || key == "material.edge.layer") return true;
  std::int32_t slot = 0;
  std::string_view rest;
  return splitSlotMatch(key, slot, rest) && rest == "layer";
}

bool isPhysicsLinkProperty(std::string_view key) {
  static constexpr std::string_view keys[] = {
      "joint.pin.limit",        "joint.spring.line",       "joint.rope.line",
      "joint.weld.line",        "force.attractor.affects", "force.explosion.affects",
      "force.explosion.frame",  "force.attractor.center",  "force.explosion.center",
      "joint.pin.to",           "joint.pin.point",         "joint.pin.break",
      "joint.pin.breakFrame",   "joint.spring.to",         "joint.spring.point",
      "joint.spring.break",     "joint.spring.breakFrame", "joint.rope.to",
      "joint.rope.point",       "joint.rope.break",        "joint.rope.breakFrame",
      "joint.motor.to",         "joint.motor.point",       "joint.motor.break",
      "joint.motor.breakFrame", "joint.weld.to",           "joint.weld.break",
      "joint.weld.breakFrame",
  };
  // Whole keys only: "joint.pin" matches nothing, and a new link property needs its own entry.
  for (std::string_view k : keys)
    if (k == key) return true;
  return false;
}

} // namespace tarn::core
