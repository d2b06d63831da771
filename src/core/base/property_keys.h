/*
 * Gives compile-time names to dotted property keys of the form group.property. An identifier joins
 * the two parts, so "shape.strokeWidth" is shapeStrokeWidth, and a misspelt identifier stops the
 * build where a misspelt literal would compile. The constants are inline, so source files that
 * include the header share one definition of each. Groups, and the keys inside them, stand in
 * alphabetical order; a new key belongs at its place in that order.
 */
#pragma once
// Property keys that more than one part of the program names. Each is a
// character array, so it reads wherever a string literal does.

namespace tarn::core::keys {

// sizeof counts the closing zero: it is 12 here for 11 characters, so a length taken from it is
// one too many. Applying == to two of these arrays compares addresses, not text; one side must be
// a std::string or std::string_view for the characters to be compared.
inline constexpr char cameraZoom[] = "camera.zoom";

inline constexpr char geometryBevelProfile[] = "geometry.bevelProfile";
inline constexpr char geometryBevelSegments[] = "geometry.bevelSegments";
inline constexpr char geometryBoxDepth[] = "geometry.boxDepth";
inline constexpr char geometryDepth[] = "geometry.depth";
inline constexpr char geometryHeight[] = "geometry.height";
inline constexpr char geometryRadius[] = "geometry.radius";
inline constexpr char geometrySegments[] = "geometry.segments";
// "physics.shape" ends in the same word, and "shape" is also a group of its own below. A key
// therefore names a property only when taken whole, with its group.
inline constexpr char geometryShape[] = "geometry.shape";
inline constexpr char geometryTubeRadius[] = "geometry.tubeRadius";
inline constexpr char geometryWidth[] = "geometry.width";

inline constexpr char lightConeAngle[] = "light.coneAngle";
inline constexpr char lightConeSoftness[] = "light.coneSoftness";
inline constexpr char lightEnvRotation[] = "light.envRotation";
inline constexpr char lightHdri[] = "light.hdri";
inline constexpr char lightIntensity[] = "light.intensity";
inline constexpr char lightRange[] = "light.range";
inline constexpr char lightShadowSoftness[] = "light.shadowSoftness";
inline constexpr char lightShadowStrength[] = "light.shadowStrength";
inline constexpr char lightShowBackground[] = "light.showBackground";
// Five groups have a key ending in ".size": light, model, shape, solid and text. Code that cuts
// off the group can no longer tell them apart.
inline constexpr char lightSize[] = "light.size";
inline constexpr char lightType[] = "light.type";

inline constexpr char materialColor[] = "material.color";
// "material.color" is the beginning of this key, so a test for keys that start with
// "material.color" takes in both. Compare whole keys.
inline constexpr char materialColorMode[] = "material.colorMode";
inline constexpr char materialEmissionStrength[] = "material.emissionStrength";
inline constexpr char materialGradient[] = "material.gradient";
inline constexpr char materialLayer[] = "material.layer";
inline constexpr char materialLit[] = "material.lit";
inline constexpr char materialMetallic[] = "material.metallic";
inline constexpr char materialPreset[] = "material.preset";
inline constexpr char materialRoughness[] = "material.roughness";
inline constexpr char materialSeparateEdge[] = "material.separateEdge";
inline constexpr char materialSurface[] = "material.surface";

inline constexpr char modelFile[] = "model.file";
inline constexpr char modelSize[] = "model.size";

inline constexpr char physicsAirResistance[] = "physics.airResistance";
inline constexpr char physicsBodyType[] = "physics.bodyType";
inline constexpr char physicsBounciness[] = "physics.bounciness";
inline constexpr char physicsDensity[] = "physics.density";
inline constexpr char physicsFixedRotation[] = "physics.fixedRotation";
inline constexpr char physicsFriction[] = "physics.friction";
inline constexpr char physicsGravityScale[] = "physics.gravityScale";
inline constexpr char physicsLetters[] = "physics.letters";
// Six further keys begin with this text, from "physics.ropeEnd" to "physics.ropeStiffness". A
// prefix test on it matches the whole family, not this key alone.
inline constexpr char physicsRope[] = "physics.rope";
inline constexpr char physicsRopeEnd[] = "physics.ropeEnd";
inline constexpr char physicsRopeEndLayer[] = "physics.ropeEndLayer";
inline constexpr char physicsRopeLink[] = "physics.ropeLink";
inline constexpr char physicsRopeStart[] = "physics.ropeStart";
inline constexpr char physicsRopeStartLayer[] = "physics.ropeStartLayer";
inline constexpr char physicsRopeStiffness[] = "physics.ropeStiffness";
inline constexpr char physicsShape[] = "physics.shape";
inline constexpr char physicsSpin[] = "physics.spin";
inline constexpr char physicsStartFrame[] = "physics.startFrame";
inline constexpr char physicsVelocity[] = "physics.velocity";

inline constexpr char rendererAa[] = "renderer.aa";
inline constexpr char rendererBounces[] = "renderer.bounces";
inline constexpr char rendererDenoise[] = "renderer.denoise";
// One letter longer than the key above. Both identifiers exist, so using one for the other still
// compiles.
inline constexpr char rendererDenoiser[] = "renderer.denoiser";
inline constexpr char rendererEngine[] = "renderer.engine";
inline constexpr char rendererExposure[] = "renderer.exposure";
inline constexpr char rendererQuality[] = "renderer.quality";
inline constexpr char rendererSamples[] = "renderer.samples";
inline constexpr char rendererToneMap[] = "renderer.toneMap";

inline constexpr char shapeDashLength[] = "shape.dashLength";
inline constexpr char shapeFill[] = "shape.fill";
inline constexpr char shapeFillColor[] = "shape.fillColor";
inline constexpr char shapeGapLength[] = "shape.gapLength";
inline constexpr char shapeLineCap[] = "shape.lineCap";
inline constexpr char shapeLineStyle[] = "shape.lineStyle";
inline constexpr char shapePath[] = "shape.path";
inline constexpr char shapeSize[] = "shape.size";
inline constexpr char shapeSmooth[] = "shape.smooth";
inline constexpr char shapeStarInnerRadius[] = "shape.starInnerRadius";
inline constexpr char shapeStarInnerRound[] = "shape.starInnerRound";
inline constexpr char shapeStarOuterRound[] = "shape.starOuterRound";
inline constexpr char shapeStarPoints[] = "shape.starPoints";
inline constexpr char shapeStroke[] = "shape.stroke";
inline constexpr char shapeStrokeColor[] = "shape.strokeColor";
// Contains two other keys as beginnings, "shape.stroke" and "shape.strokeColor". Sorting keeps
// such families next to each other, the shortest first.
inline constexpr char shapeStrokeColorMode[] = "shape.strokeColorMode";
inline constexpr char shapeStrokeGradient[] = "shape.strokeGradient";
inline constexpr char shapeStrokeWidth[] = "shape.strokeWidth";

inline constexpr char solidColor[] = "solid.color";
inline constexpr char solidSize[] = "solid.size";

inline constexpr char textAlign[] = "text.align";
inline constexpr char textColor[] = "text.color";
inline constexpr char textFont[] = "text.font";
inline constexpr char textLineSpacing[] = "text.lineSpacing";
inline constexpr char textSize[] = "text.size";
inline constexpr char textSource[] = "text.source";
inline constexpr char textStyle[] = "text.style";
inline constexpr char textTracking[] = "text.tracking";

inline constexpr char timeCurve[] = "time.curve";
inline constexpr char timeFreeze[] = "time.freeze";
// A key separate from "time.freeze", which is its beginning; changing the text of one does not
// change the other.
inline constexpr char timeFreezeFrame[] = "time.freezeFrame";
inline constexpr char timeSpeed[] = "time.speed";

inline constexpr char transformAnchorPoint[] = "transform.anchorPoint";
inline constexpr char transformOpacity[] = "transform.opacity";
inline constexpr char transformPointOfInterest[] = "transform.pointOfInterest";
// The Z part has a key of its own beside the plain one, here and for the position, so code that
// handles the plain key does not reach Z through it.
inline constexpr char transformPointOfInterestZ[] = "transform.pointOfInterestZ";
inline constexpr char transformPosition[] = "transform.position";
inline constexpr char transformPositionZ[] = "transform.positionZ";
inline constexpr char transformRotation[] = "transform.rotation";
// X and Y have keys beside the plain "transform.rotation", but there is no rotationZ constant in
// this list.
inline constexpr char transformRotationX[] = "transform.rotationX";
inline constexpr char transformRotationY[] = "transform.rotationY";
inline constexpr char transformScale[] = "transform.scale";

} // namespace tarn::core::keys
