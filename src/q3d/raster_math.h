#pragma once
// The small maths and lookups the frame build and the rasterizer share:
// matrix products, normal matrices, rotations from Euler angles, the camera's
// matrices, a light's direction, the sub-sample pattern, texture lookups by
// key, the texture aspect of a mesh part and the noise behind the displace
// deform (whose offset, `displaceOffset`, lives with the deforms).
// Everything is pure except `textureForKey`, which reads and fills the
// texture cache.
//
// Other names for these: `trsMatrix` composeTransform, `eulerToMatrix`
// eulerRotation, `textureForKey` textureForPath.
#include "q3d/mesh.h"
#include "q3d/scene.h"
#include "q3d/texture.h"
#include "q3d/vec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn::q3d {

// a · b, column-major.
mat4 mulMat4(const mat4& a, const mat4& b);
mat4 transpose(const mat4& m);
// The upper 3 × 3 of transpose(inverse(m)): what turns normals with m (the
// identity for a matrix without an inverse, so a collapsed object never
// spreads NaN).
mat3 normalMatrix(const mat4& m);
// True when m turns space inside out (its upper 3 × 3 has a negative
// determinant, as an odd number of negative scales gives): triangles it
// places change their winding.
bool mirrors(const mat4& m);
mat4 translationMatrix(const vec3& t);
mat4 scaleMatrix(const vec3& s);

// Rz(z) · Ry(y) · Rx(x), angles in degrees: x turns first.
mat4 eulerToMatrix(float xDegrees, float yDegrees, float zDegrees);
// T(position) · R(rotation in degrees) · S(scale).
mat4 trsMatrix(const vec3& position, const vec3& rotation, const vec3& scale);

// Clip z runs from −w at the near plane to +w at the far plane.
mat4 perspective(float fovY, float aspect, float near, float far);
// The camera at `eye` looks down its −z axis towards `target`.
mat4 lookAt(const vec3& eye, const vec3& target, const vec3& up);
// The unit vector a spot or directional light shines along.
vec3 lightDirection(const Light& light);

// The offset of sub-sample `index` from the sample's centre, in 1/256 steps.
std::int32_t sampleOffset(std::int32_t samplesPerSide, std::int32_t index);

// A material's texture by key: the cache's entry when it has one; a
// "model:" or "clip:" key only ever comes from the cache (their owners put
// them there), so a missing one is empty and no file is looked for; any other
// key is an image file, read and cached.
std::shared_ptr<const Texture> textureForKey(const std::string& key, bool srgb);
// The position of `texture` in `list`, or 0xFFFFFFFF when it is null or
// absent.
std::uint32_t indexOfTexture(const std::vector<std::shared_ptr<const Texture>>& list,
                             const std::shared_ptr<const Texture>& texture);

// The texture rectangle of the mesh's primitives with slot `slot` and the
// width over height their surface has in that rectangle. False when no
// triangle maps texture coordinates to any area.
bool uvAspect(const Mesh& mesh, std::int32_t slot, vec2& uvMin, vec2& uvMax, float& aspect);

// Gradient noise, 0 at every integer point.
float gradientNoise(float x, float y, float z);
// Up to three octaves of gradient noise: a moves along the octave's own
// direction (the evolution), b shifts the field, c is the gain per octave.
float fbmNoise(const vec3& p, float a, float b, float c);

} // namespace tarn::q3d
