/*
 * Answers what an effect does in a sentence or two of plain text, given its identifier. Texts come
 * from two maps: one filled once from the constant array below, the other filled at run time
 * through setPluginDescription. effectDescription looks in the built-in map first and then in the
 * plugin map, and describe wraps that same lookup in an owning optional string for the script
 * layer, which gets it through installEffectDescriber. Both maps hold bare character pointers
 * rather than strings, so whatever is stored must stay in memory for as long as lookups can
 * happen. The plugin map is the only state that changes after its construction, and lookups read
 * it afresh, so registering texts and installing the describer can happen in either order.
 */
#include "effects/descriptions/descriptions.h"

#include "core/model/effect_def.h"
#include "script/effect_descriptions.h"

#include <utility>

namespace tarn::effects {

namespace {

using Table = std::map<std::string, const char*, std::less<>>;

// In the order of the catalogue's categories.
constexpr std::pair<const char*, const char*> kBuiltin[] = {
    {"tarn.gaussianBlur",
     "Soft, even blur. Defocus a background, blur text in or out, soften a glow source. Keyed "
     "Blurriness up/down is the classic blur-in reveal."},
    {"tarn.fastBoxBlur",
     "Quick box blur repeated for smoothness, horizontally, vertically or both. Large soft blurs "
     "and streaky one-direction smears at any radius."},
    {"tarn.directionalBlur",
     "Blurs along one direction as if the layer moved fast. Speed streaks, whip-pan feel, motion "
     "for still graphics."},
    {"tarn.spinBlur",
     "Blurs in arcs around a centre point. Spinning wheels, rotating logos, swirl transitions."},
    {"tarn.zoomBlur",
     "Blurs outward from a centre as if zooming during the exposure. Zoom transitions, speed "
     "bursts, punchy impacts."},
    {"tarn.mosaic",
     "Breaks the layer into flat-coloured blocks. Pixelation, censoring faces or plates, retro "
     "game looks."},
    {"tarn.sharpen",
     "Increases contrast at edges to make detail crisper. Recover soft footage, add bite to "
     "textures."},
    {"tarn.lensBlur",
     "Camera-like defocus with bright bokeh shapes. Realistic shallow depth of field and "
     "dreamy out-of-focus lights."},
    {"tarn.keyer",
     "Removes a coloured background such as green or blue screen. Put presenters and props over "
     "new backgrounds."},
    {"tarn.aiMask",
     "Cuts out a subject picked with a few clicks and follows it through the clip. Isolate people "
     "or objects without a green screen."},
    {"tarn.rectMask",
     "Shows or hides a rectangle of the layer, with feather and expansion. Crops, split screens, "
     "wipes."},
    {"tarn.circleMask",
     "Shows or hides an ellipse of the layer, with feather and expansion. Spotlights, iris "
     "transitions, round crops."},
    {"tarn.polyMask",
     "Shows or hides a drawn polygon shape of the layer. Cut out irregular areas, rotoscoping, "
     "custom reveals."},
    {"tarn.colorama",
     "Remaps the layer's brightness or hue through a colour gradient. Psychedelic colour cycles, "
     "false colour, stylised grades."},
    {"tarn.filmGrain",
     "Adds animated photographic grain. Film texture, matching CG to footage, breaking up "
     "banding."},
    {"tarn.dirt",
     "Scatters dust, specks and hairs over the picture, changing every frame. Old-film and worn "
     "projector looks."},
    {"tarn.brightnessContrast",
     "Raises or lowers brightness and contrast. Quick exposure fixes and punchier images."},
    {"tarn.deband",
     "Smooths stepped bands in gradients with fine noise. Clean skies, vignettes and dark "
     "backgrounds from 8-bit footage."},
    {"tarn.halation",
     "Red-orange glow that bleeds around bright edges, as on motion-picture film. Filmic "
     "highlights and vintage looks."},
    {"tarn.vignette",
     "Darkens (or lightens) the edges of the frame. Draw the eye to the centre, cinematic and "
     "lens looks."},
    {"tarn.stopMotion",
     "Holds each picture for a number of frames. Choppy stop-motion and on-twos animation feel."},
    {"tarn.invert",
     "Inverts the colours or a single channel. Negative film looks, flash frames, mask "
     "tweaks."},
    {"tarn.minMax",
     "Grows or shrinks bright or dark areas by a radius. Thicken or thin mattes, choke edges, "
     "blocky stylisation."},
    {"tarn.parallax",
     "Moves near and far parts of a still picture separately for a 2.5D camera move. Bring "
     "photos to life."},
    {"tarn.depthMap",
     "Estimates how far each pixel is from the camera and shows it as a grey map. Drive depth "
     "blur, fog or parallax."},
    {"tarn.liquidFlow",
     "Makes the layer flow and swirl like liquid. Dreamy warps, melting transitions, organic "
     "backgrounds."},
    {"tarn.noiseField",
     "Fills the layer with animated fractal noise. Clouds, smoke, textures and displacement "
     "sources."},
    {"tarn.grid",
     "Draws a grid of lines over or in place of the layer. Tech overlays, blueprints, layout "
     "guides."},
    {"tarn.gradient",
     "Fills the layer's shape with a colour or gradient (linear, radial, angle, four-corner). "
     "Gradient fills for shapes and text."},
    {"tarn.lightSweep",
     "A band of light that sweeps across the layer. Shiny logo reveals and glints on text."},
    {"tarn.lensFlare",
     "Adds a lens flare with glints and rings from a light point. Sun flares, sci-fi lights, "
     "dramatic reveals."},
    {"tarn.glow",
     "Makes bright parts of the layer glow softly. Neon, light sabres, bloom on highlights."},
    {"tarn.lightrays",
     "Casts light rays streaming out from bright areas. God rays, volumetric light through text "
     "or windows."},
    {"tarn.flicker",
     "Varies the brightness from frame to frame. Old film, failing lights, candle light, "
     "glitchy signals."},
    {"tarn.dispersion",
     "Splits the picture into shifted colour fringes like a prism. Chromatic aberration, lens "
     "imperfections, glitch edges."},
    {"tarn.illustrator",
     "Turns footage into a drawn look with outlines and flat colours. Cartoon and sketch "
     "styles."},
    {"tarn.edgeDetect",
     "Finds the edges in the picture and shows them as lines. Outlines, sketch looks, neon edge "
     "effects."},
    {"tarn.scanlines",
     "Overlays horizontal lines like an old screen. Retro monitors, VHS and security-camera "
     "looks."},
    {"tarn.ascii",
     "Redraws the picture with text characters. Terminal art, hacker and retro computer "
     "looks."},
    {"tarn.halftone", "Redraws the picture as printed dots. Comic, pop-art and newspaper looks."},
    {"tarn.crt",
     "Emulates a tube television: curvature, scanlines, colour mask and glow. Retro TV and "
     "arcade screens."},
    {"tarn.tracer",
     "Finds bright blobs in the picture and follows them with boxes, labels and connecting "
     "lines. Tech overlays, surveillance and data-driven looks."},
    {"tarn.dataMosh",
     "Smears pictures by reusing motion between frames, like a broken video stream. Glitch "
     "transitions and music videos."},
    {"tarn.modulation",
     "Analogue signal glitch with wavy lines, colour bleed and noise. VHS, broken cable and "
     "retro broadcast looks."},
    {"tarn.magicParticles",
     "Sprinkles sparkling particles over and around the layer. Magic dust, twinkles, festive "
     "accents."},
    {"tarn.ultraGlitch",
     "Heavy digital glitch with blocks, slices and colour splits. Aggressive transitions and "
     "tech-noir titles."},
    {"tarn.pixelsort",
     "Sorts runs of pixels by brightness into streaks. Datamosh-style art and melting "
     "glitches."},
    {"tarn.dither",
     "Reduces the picture to few colours with dither patterns. Retro computer, Game Boy and "
     "print looks."},
    {"tarn.rigging",
     "Rigging (shape and image layers): bends the layer with pins and bones. Puppet animation "
     "of characters and logos."},
    {"tarn.shake",
     "Shakes the layer with random motion. Camera shake, impacts, earthquakes, handheld feel."},
    {"tarn.displaceTurbulence",
     "Warps the layer with turbulent noise. Heat haze, water, organic distortion."},
    {"tarn.displaceFisheye",
     "Bulges or pinches the picture like a fisheye lens. Lens looks, bulging text, comic "
     "emphasis."},
    {"tarn.displaceRipple",
     "Ripples the picture in rings from a centre. Water drops, shock waves, dream "
     "transitions."},
    {"tarn.displaceGlitch",
     "Shifts random slices of the picture sideways. Digital glitch hits and broken-signal "
     "titles."},
    {"tarn.displaceWave", "Bends the picture in waves. Flags, underwater looks, wavy text."},
    {"tarn.displaceShatter",
     "Breaks the picture into shards that move apart. Shatter transitions and impacts."},
    {"tarn.displaceSmear",
     "Smears the picture in one direction. Liquid stretches, speed smears, transitions."},
    {"tarn.displaceSwipe",
     "Pushes the picture sideways in a swipe. Quick swipe transitions between shots."},
    {"tarn.displaceSqueeze",
     "Squeezes and stretches the picture towards a line. Cartoon squash, elastic transitions."},
    {"tarn.displaceWobble", "Wobbles the picture like jelly. Playful bounces and soft warps."},
    {"tarn.motionDisplace",
     "Displaces the layer by the picture of another layer. Custom warps driven by maps, "
     "textures or footage."},
    {"tarn.mirror",
     "Reflects the layer across a line. Symmetric patterns, kaleidoscopes, reflections."},
    {"tarn.motionTile",
     "Repeats the layer in tiles around itself. Seamless backgrounds, filling the frame while "
     "moving or scaling."},
    {"tarn.duplicate",
     "Draws copies of the layer with offsets in position, rotation and colour. Repeats, "
     "echoes, radial arrays."},
    {"tarn.heatmap", "Thermal camera look with palettes and glow. Infrared and data-viz looks."},
    {"tarn.liquidGlass",
     "Turns the layer into refracting glass that bends what lies behind it. Frosted panels, "
     "glass buttons and titles."},
    {"tarn.dropShadow",
     "Casts a soft shadow behind the layer. Lift text and graphics off the background."},
    {"tarn.stroke",
     "Draws an outline around the layer's shape. Outlined text, stickers, cut-out looks."},
    {"tarn.backgroundBox",
     "Puts a box behind the layer with padding and rounded corners. Lower thirds, captions, "
     "labels."},
    {"tarn.layerGlow",
     "Adds a glow around the outside of the layer's shape. Neon text, halos, highlights."},
    {"tarn.bevelEmboss",
     "Gives the layer raised edges with light and shadow. Embossed logos, buttons, metal "
     "text."},
    {"tarn.realShadow",
     "Casts a shadow onto the ground that grows softer with distance. Grounded objects and "
     "realistic product shots."},
    {"tarn.textRandomLetter",
     "Random Letter (text layers): swaps letters for random characters that settle into the "
     "text. Decoding and hacker reveals."},
    {"tarn.textRandomWords",
     "Random Words (text layers): brings words in or out in random order. Lively titles and "
     "word-by-word reveals."},
    {"tarn.textWave",
     "Wave (text layers): moves the characters in a wave. Bouncy titles and playful captions."},
    {"tarn.textArc",
     "Arc (text layers): bends the line of text into an arc. Curved titles, badges, logos."},
    {"tarn.textOnPath",
     "Text on Path (text layers): runs the text along a path. Text following roads, circles "
     "or drawn curves."},
    {"tarn.textRandomColor",
     "Random Color (text layers): gives characters random colours. Colourful, festive or "
     "glitchy titles."},
    {"tarn.textFlicker",
     "Text Flicker (text layers): makes characters flicker on and off. Neon signs, broken "
     "displays, suspense."},
    {"tarn.textTimer",
     "Timer (text layers): shows a counting clock or countdown. Timers, stopwatches, "
     "countdowns."},
    {"tarn.textFontMorph",
     "Font Morph (text layers): morphs the letters from one font into another. Typographic "
     "transitions."},
    {"tarn.retime",
     "Retime (footage layers): changes the playback speed over time. Speed ramps, slow motion, "
     "freeze frames."},
    {"tarn.autoCut",
     "Auto Cut (footage layers): cuts the clip at detected scene changes or silences. Quick "
     "rough cuts and tidy talking-head edits."},
    {"tarn.aiCaptions",
     "AI Captions (layers with sound): transcribes speech into timed captions. Subtitles and "
     "social-media captions."},
    {"tarn.voiceIsolation",
     "Sound: separates voices from background noise and music. Clean dialogue from noisy "
     "recordings."},
    {"tarn.autoMarker",
     "Auto Marker (layers with sound): places markers on beats and hits. Cut and animate to "
     "the music."},
    {"tarn.aiVoiceover",
     "AI Voiceover (text layers): speaks the text with a generated voice. Narration drafts and "
     "explainers."},
    {"tarn.textScramble",
     "Scramble (text layers): shuffles characters before they resolve into the text. Code and "
     "spy-style reveals."},
    {"tarn.tracker",
     "Tracks a point or area through footage and can hold the footage still. Stabilising "
     "shots, pinning graphics to moving things."},
    {"tarn.electric",
     "Draws crackling electric arcs. Lightning, energy beams, sci-fi power effects."},
    {"tarn.fire", "Generates animated flames. Burning text, fire elements, torches."},
    {"tarn.sphere", "Wraps the layer around a 3D sphere. Planets, globes, rotating balls."},
    {"tarn.bender3d",
     "3D Bender (3D layers): bends the layer in depth. Curling pages, curved screens, folding "
     "cards."},
    {"tarn.displace3d",
     "3D Displace (3D layers): pushes the layer's surface in depth by a map. Relief, terrain, "
     "embossed surfaces."},
    {"tarn.emission3d",
     "3D Glow (3D layers): makes parts of a 3D surface emit light. Glowing signs and screens in "
     "3D scenes."},
    {"tarn.glass3d", "3D Glass (3D layers): renders the layer as refracting glass. Glass logos and "
                     "transparent objects."},
    {"tarn.motionDisplace3d",
     "3D Motion Displace (3D layers): moves parts of the surface in depth by another layer. "
     "Audio- or texture-driven 3D surfaces."},
    {"tarn.ballScatter",
     "Ball Scatter (3D): rebuilds the layer from a grid of balls that scatter apart or push out "
     "in depth by brightness. Particle-style logo builds and explosions."},
    {"tarn.physicsPin",
     "Physics: pins a point of a body in place. Hanging signs, fixed anchors for ropes and "
     "springs."},
    {"tarn.physicsSpring",
     "Physics: joins two bodies with a spring. Bouncy connections and wobbly attachments."},
    {"tarn.physicsRope", "Physics: hangs a body from a rope. Swinging signs, dangling objects."},
    {"tarn.physicsAttractor",
     "Physics: pulls or pushes bodies around a null. Magnetic gathering, orbits, repelling."},
    {"tarn.physicsExplosion",
     "Physics: blows bodies away from a null at a moment. Explosions and scattering hits."},
    {"tarn.physicsWeld",
     "Physics: locks two bodies together so they move as one. Compound objects."},
    {"tarn.physicsMotor", "Physics: spins a body at a set speed. Wheels, fans, turning gears."},
    {"tarn.reverb", "Sound: room reverb."},
    {"tarn.eq",
     "Sound: shapes the tone with bands of boost and cut. Brighter voices, less rumble."},
    {"tarn.filter",
     "Sound: low-, high- or band-pass filter. Telephone and muffled sounds, sweeps."},
    {"tarn.compressor",
     "Sound: evens out loud and quiet parts. Steadier dialogue and punchier music."},
    {"tarn.limiter", "Sound: keeps peaks below a ceiling. Prevent clipping on the final mix."},
    {"tarn.sliderControl", "Holds a number for expressions (no picture change)."},
    {"tarn.checkboxControl", "Holds an on/off switch for expressions (no picture change)."},
    {"tarn.angleControl", "Holds an angle for expressions (no picture change)."},
    {"tarn.pointControl", "Holds a point for expressions (no picture change)."},
    {"tarn.colorControl", "Holds a colour for expressions (no picture change)."},
};

// Hands out the one mutable plugin map. It stays inside the unnamed namespace so that code
// elsewhere can change the map only through setPluginDescription, which takes care of how long the
// text lives; the public accessor returns the same object as const.
Table& pluginTable() {
  // Being local to the function, the map is constructed on the first call. A registration that
  // runs during another source file's static initialisation therefore still finds a constructed
  // map, which a namespace-scope variable would not guarantee. The language makes this
  // construction thread-safe, but not later changes to the map: a registration must not overlap a
  // lookup or another registration on a different thread.
  static Table table;
  return table;
}

// Adapter with the signature that the script layer's hook takes. It turns the null pointer of a
// failed lookup into an empty optional, so a caller can tell an unknown effect from one whose text
// happens to be empty.
std::optional<std::string> describe(std::string_view match) {
  // The null test has to come before the conversion, because building a std::string from a null
  // pointer is undefined. The text is copied, so the result stays usable whatever later happens to
  // the map entry, for instance when a plugin's text is replaced.
  if (const char* text = effectDescription(match)) return std::string(text);
  return std::nullopt;
}

} // namespace

// Builds the map on the first call and returns the same object from then on, so references and
// iterators taken from it stay good until the program's static objects are destroyed. Iteration
// follows the sorted identifiers, not the category order of the array: the array begins with
// tarn.gaussianBlur, while the map begins with tarn.aiCaptions. Code that needs the catalogue's
// order cannot get it from here.
const Table& builtinDescriptions() {
  // The lambda fills the map before the static is initialised from it, so the object can be const
  // and no caller sees it half filled. If several threads arrive at once, one runs the lambda and
  // the others wait for it.
  static const Table table = [] {
    Table t;
    // The keys are copied into strings, while the values remain pointers to the literals in the
    // array, which last for the whole program. Adding a line to the array is enough to make an
    // effect known here. Identifiers there must be unique: emplace keeps the entry already
    // present, so a second line with the same identifier would be dropped silently.
    for (const auto& [id, text] : kBuiltin)
      t.emplace(id, text);
    return t;
  }();
  return table;
}

// Gives a live view, not a snapshot: a text registered later shows up through a reference obtained
// earlier. Insertion into a std::map leaves existing iterators and references valid, though
// replacing a text changes the pointer seen through them. An entry appears here even if its
// identifier is also a built-in one, in which case effectDescription returns the built-in text
// instead.
const Table& pluginDescriptions() {
  return pluginTable();
}

// Returns a pointer that the caller must not free, or null when neither map knows the identifier.
// The match is exact and case-sensitive: tarn.reverb gives "Sound: room reverb.", whereas
// tarn.Reverb matches no built-in entry and goes on to the plugin map.
const char* effectDescription(std::string_view id) {
  const Table& builtin = builtinDescriptions();
  // The map's std::less<> comparator lets find take the string_view as it is, without building a
  // temporary std::string for the key. With the default comparator this call would not compile.
  // The view needs no terminating zero, since the comparison uses its length.
  if (const auto found = builtin.find(id); found != builtin.end()) return found->second;
  // Reached only when the built-in map has no such identifier, so a plugin can add descriptions
  // but cannot override a built-in one. Swapping the two lookups would let a plugin registered as
  // tarn.glow replace the text shown for the built-in effect.
  const Table& plugins = pluginTable();
  if (const auto found = plugins.find(id); found != plugins.end()) return found->second;
  return nullptr;
}

// Adds a plugin's text or replaces the one it registered before. Neither the identifier nor the
// text is checked: an identifier that is already built in is accepted and stored, but
// effectDescription does not reach it.
void setPluginDescription(const std::string& id, const std::string& text) {
  // The map keeps only a pointer, so storing text.c_str() would leave it dangling once the
  // caller's string is gone; the interned string's pointer is stored instead. The key needs no
  // such care, as the map copies it. Indexing overwrites on a repeated identifier, so the last
  // registration wins, unlike the built-in map, where emplace keeps the first.
  pluginTable()[id] = core::internString(text);
}

// Connects the script layer to these tables by handing it a function, so that layer need not
// depend on this one. No map is built or read at this point; that happens when the function is
// called, which is why plugins registered afterwards are found too.
void installEffectDescriber() {
  // A plain function pointer is enough because describe captures nothing and reaches the maps
  // through their accessors. Its internal linkage hides only the name; the pointer can be called
  // from elsewhere.
  script::setEffectDescriber(&describe);
}

} // namespace tarn::effects
