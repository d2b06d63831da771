#pragma once
// The text form of a 3D scene: one JSON object of its settings, keys in
// ascending byte order at every depth, 32-bit floats widened to doubles.
// Meshes, matrices and the runtime fields of materials stay out. The reader
// accepts every document the writer makes, older ones with a single material
// in place of slots, and hand-edited ones with keys missing or mistyped.
#include "q3d/scene.h"

#include <string>

namespace tarn::render {

// Indented by two spaces when `indent`, else without any white space. Throws
// std::runtime_error when a text of the scene is not valid UTF-8.
std::string writeSceneDoc(const q3d::Scene& scene, bool indent);

// Fills `out` and returns true; returns false with `out` untouched when the
// text is not JSON or not a JSON object. Throws std::runtime_error, with
// `out` untouched, when a vector, matrix or list of numbers holds something
// that is not a number.
bool readSceneDoc(const std::string& text, q3d::Scene& out);

// The scene the reader takes its four default materials from: materials
// "Front", "Bevel", "Side", "Back", 32 slots, a text, a model and a shape
// object and the lights "Key", "Fill" and "Rim".
void defaultScene(q3d::Scene& out);

} // namespace tarn::render
