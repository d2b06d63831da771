/*
 * Holds the fixed TypeScript declarations as raw string parts and joins them once, on first use,
 * into one text that later calls share. The parts form a single document: the first ends inside
 * interface Pen and the second goes on with its next method, so neither can be used alone.
 * `addEffect` refers to EffectName and EffectMatchName, which are not declared here;
 * `typeDefinitionsText` appends them, and renaming either means changing both places. To the C++
 * compiler all of this is only characters, so a slip in the TypeScript passes the build and shows
 * up first in an editor.
 */
#include "script/type_definitions.h"

#include <string>

namespace tarn::script {

namespace {

// "tarn.d.ts" without the effect name unions, which depend on the catalogue
// at the time the file is written.
const char* const kDefinitions[] = {
    R"JS(// Tarn Orrery Lite script API. The application writes this file into your Scripts folder.
// Editors pick it up through the jsconfig.json beside your scripts, or a `/// <reference path="tarn.d.ts" />` line at the top of a script. Times are in seconds.

/** x and y. */
type Point = [number, number];
/** Red, green, blue and optional alpha, 0..1 each, or "#rrggbb". */
type Color = [number, number, number] | [number, number, number, number] | string;
type Value = number | Point | Color | boolean | string | object;
type Interpolation = "linear" | "hold" | "bezier";

interface Key {
  time: number;
  value: Value;
  /** Towards the next key. */
  interpolation?: Interpolation;
  /** The arriving handle: x the share of time 0..1, y the share of the change. */
  easeIn?: [number, number];
  /** The leaving handle: x the share of time 0..1, y the share of the change. */
  easeOut?: [number, number];
}

interface TarnProperty {
  readonly matchName: string;
  readonly name: string;
  readonly type: "number" | "point" | "color" | "boolean" | "menu" | "text" | "path";
  /** The value at the playhead. */
  value: Value;
  valueAt(time: number): Value;
  /** An animated property gets a key at the time (else at the playhead). */
  setValue(value: Value, time?: number): TarnProperty;
  readonly animated: boolean;
  setAnimated(on: boolean, time?: number): TarnProperty;
  readonly keys: Key[];
  setKey(time: number, value?: Value, ease?: { interpolation?: Interpolation; easeIn?: [number, number]; easeOut?: [number, number] }): TarnProperty;
  setKey(key: Key): TarnProperty;
  removeKey(time: number): boolean;
  setKeys(keys: Key[]): TarnProperty;
  expression: string;
  expressionEnabled: boolean;
  reset(time?: number): boolean;
  readonly modifiers: TarnModifier[];
  /** A type or a name from tarn.modifierTypes. */
  addModifier(type: string): TarnModifier;
}

interface TarnModifier {
  readonly property: TarnProperty;
  readonly index: number;
  readonly type: string;
  readonly name: string;
  enabled: boolean;
  readonly settings: TarnProperty[];
  /** A setting's name or match name. */
  setting(name: string): TarnProperty;
  remove(): void;
}

interface TextAnimatorSide {
  follower?: string;
  delay?: number;
  delayPer?: "follower" | "letter";
  spoken?: boolean;
  params?: { [name: string]: { on?: boolean; value?: number; curve?: string | number; duration?: number; [key: string]: any } };
  [key: string]: any;
}

/** null clears a field. */
interface CharacterStyle {
  font?: string | null;
  style?: string | null;
  size?: number | null;
  tracking?: number | null;
  baselineShift?: number | null;
  color?: Color | null;
}

interface Wheel {
  x?: number;
  y?: number;
  master?: number;
}

interface Grade {
  /** "auto" or a colour space. */
  input?: string;
  toneMapping?: "ACES 2.0" | "Classic";
  exposure?: number;
  contrast?: number;
  pivot?: number;
  saturation?: number;
  hue?: number;
  /** -0.1 to 0.2 */
  blackPoint?: number;
  /** 0.8 to 1 */
  whitePoint?: number;
  /** White balance: -100 cooler to 100 warmer. */
  temperature?: number;
  /** -100 green to 100 magenta. */
  tint?: number;
  lift?: Wheel;
  gamma?: Wheel;
  gain?: Wheel;
  offset?: Wheel;
}

interface TarnEffect {
  readonly id: number;
  name: string;
  readonly matchName: string;
  enabled: boolean;
  readonly index: number;
  moveTo(index: number): TarnEffect;
  readonly properties: TarnProperty[];
  property(nameOrMatchName: string): TarnProperty;
  remove(): void;
  /** Rigging: adds a pin; returns its index. */
  addPin(rest: [number, number], at?: [number, number], time?: number): number;
  removePin(index: number): void;
  /** AI Mask: x and y 0..1 across the layer; returns the AI status. */
  maskPoints(points: { x: number; y: number; include?: boolean }[], time?: number): string;
  trackMask(direction?: "forward" | "backward"): string;
}

type LayerKind =
  | "footage" | "comp" | "solid" | "null" | "rectangle" | "ellipse" | "star" | "text" | "shape"
  | "camera" | "light" | "model" | "primitive" | "particles" | "polyline3d";

interface TarnLayer {
  readonly id: number;
  readonly comp: TarnComp;
  name: string;
  readonly kind: LayerKind;
  /** 0 = top. */
  readonly index: number;
  moveTo(index: number): TarnLayer;
  inPoint: number;
  outPoint: number;
  readonly startTime: number;
  shift(seconds: number): TarnLayer;
  visible: boolean;
  threeD: boolean;
  audioEnabled: boolean;
  /** Such as "Normal", "Screen", "Color Dodge". */
  blendMode: string;
  parent: TarnLayer | null;
  /** A layer of the same comp, or null; the matte's own picture is switched off. */
  matte: TarnLayer | null;
  matteMode: "Alpha" | "Alpha Inverted" | "Luma" | "Luma Inverted";
  setMatte(matte: TarnLayer | null, mode?: "Alpha" | "Alpha Inverted" | "Luma" | "Luma Inverted"): TarnLayer;
  readonly source: TarnItem | null;
  remove(): void;
  duplicate(): TarnLayer;
  split(time: number): TarnLayer;
  readonly properties: TarnProperty[];
  property(nameOrMatchName: string): TarnProperty;
  readonly effects: TarnEffect[];
  effect(nameMatchNameOrIndex: string | number): TarnEffect;
  addEffect(effect: EffectName | EffectMatchName): TarnEffect;
  readonly textAnimator: { in: TextAnimatorSide; out: TextAnimatorSide; active: boolean };
  setTextAnimator(changes: { in?: TextAnimatorSide; out?: TextAnimatorSide }): TarnLayer;
  applyTextAnimatorPreset(side: "in" | "out", name: string): TarnLayer;
  removeTextAnimator(): TarnLayer;
  /** Positions count characters. */
  readonly textStyles: { start: number; end: number; text: string; style: CharacterStyle }[];
  /** The whole text, every match of find, or the characters from start to end; true when something changed. */
  setTextStyle(style: CharacterStyle, where?: { find: string } | { start?: number; end?: number }): boolean;
  readonly grade: Grade;
  setGrade(changes: Grade, reset?: boolean): TarnLayer;
  saveLook(name: string): void;
  applyLook(name: string): TarnLayer;
  /** Switches the layer's physics; setting it to its present state fails. Write it, don't read it. */
  physics: boolean;
  /** Returns the AI status. */
  generateCaptions(): string;
  /** Returns the AI status. */
  autoCut(): string;
}

interface LayerOptions {
  name?: string;
  index?: number;
}

interface TarnComp {
  readonly id: number;
  name: string;
  readonly width: number;
  readonly height: number;
  readonly fps: number;
  readonly duration: number;
  readonly background: Color;
  readonly workArea: [number, number];
  setWorkArea(start: number, end: number): TarnComp;
  renderer: "Tarn's Rasterizer" | "Tarn's Raytracer" | "Tarn's 2.5D";
  rendererProperty(nameOrMatch: string): TarnProperty;
  readonly rendererProperties: { match: string; name: string; type: string; value: Value; section: "renderer" | "physics" }[];
  setSettings(settings: { width?: number; height?: number; fps?: number; duration?: number; background?: Color }): TarnComp;
  readonly layers: TarnLayer[];
  readonly numLayers: number;
  layer(nameIndexOrId: string | number | { id: number }): TarnLayer;
  selectedLayers: TarnLayer[];
  selectedKeys: { property: TarnProperty; times: number[] }[];
  time: number;
  addSolid(options?: LayerOptions & { color?: Color; width?: number; height?: number }): TarnLayer;
  addNull(options?: LayerOptions): TarnLayer;
  addText(text: string, options?: LayerOptions & { size?: number }): TarnLayer;
  addRectangle(options?: LayerOptions & { width?: number; height?: number }): TarnLayer;
  addEllipse(options?: LayerOptions & { width?: number; height?: number }): TarnLayer;
  addShape(path: object, options?: LayerOptions): TarnLayer;
  addCamera(options?: LayerOptions): TarnLayer;
  addLight(options?: LayerOptions & { type?: "Point" | "Spot" | "Directional" | "Environment" }): TarnLayer;
  add3DShape(options?: LayerOptions & { shape?: "Cube" | "Sphere" | "Cylinder" | "Cone" | "Torus" | "Capsule" | "Pyramid" }): TarnLayer;
  addAdjustment(options?: LayerOptions): TarnLayer;
  addParticles(options?: LayerOptions): TarnLayer;
  addItem(item: TarnItem, options?: LayerOptions): TarnLayer;
  readonly markers: { time: number; color: Color }[];
  addMarker(time: number, color?: Color): boolean;
  removeMarker(time: number): boolean;
  precompose(layers: TarnLayer[], name?: string): TarnComp;
  /** Writes a PNG. */
  renderFrame(path: string, time?: number): void;
  /** Exports with these settings; they stay the comp's render settings afterwards. */
  export(options?: { format?: "h264" | "h265" | "prores" | "dnxhr" | "png" | "mp3" | "wav"; folder?: string; name?: string; motionBlur?: boolean; audio?: boolean }): void;
  open(): TarnComp;
  insertLayerSet(name: string, index?: number): TarnLayer[];
  saveLayerSet(name: string, layers: TarnLayer[]): void;
  bakePhysics(layers: TarnLayer[]): number;
  applyLook(name: string, layers: TarnLayer[]): number;
}

interface TarnItem {
  readonly id: number;
  name: string;
  readonly type: "comp" | "folder" | "solid" | "video" | "image" | "audio";
  readonly comp: TarnComp;
  remove(): number;
  readonly path: string;
  /** The file wasn't there when the application last looked. */
  readonly missing: boolean;
  readonly proxy: string | null;
  readonly proxyState: "none" | "queued" | "making" | "ready" | "missing";
  replace(path: string): TarnItem;
  /** Returns how many files were relinked. */
  relink(path: string): number;
  /** Made in the background, for videos; the project is saved first. */
  createProxy(): TarnItem;
  removeProxy(): boolean;
}

interface EffectInfo {
  matchName: string;
  name: string;
  category: string;
  /** What the effect does (built-in effects). */
  description?: string;
  params: { match: string; name: string; type: string; default: Value; min?: number; max?: number; options?: string[]; group?: string }[];
}

// ---- Extension panels ----

/** A theme colour name (such as "accent" or "text2"), "#rrggbb", "#rrggbbaa", or three or four numbers 0..1. */
type ColorRef = string | [number, number, number] | [number, number, number, number];
interface Gradient {
  $grad: "linear" | "radial";
  p: number[];
  stops: (ColorRef | [number, ColorRef])[];
}
type Fill = ColorRef | Gradient;
type Callback<A extends any[] = []> = (...args: A) => void;

interface UiElement {
  type: string;
  props: object;
  children: UiElement[];
}

interface Common {
  key?: string;
  grow?: number;
  width?: number;
  enabled?: boolean;
}

interface Pen {
  fillRect(x: number, y: number, w: number, h: number, color: Fill, radius?: number): void;
  strokeRect(x: number, y: number, w: number, h: number, color: Fill, width?: number, radius?: number): void;
  line(x0: number, y0: number, x1: number, y1: number, color: Fill, width?: number): void;
  circle(x: number, y: number, r: number, color: Fill): void;
  strokeCircle(x: number, y: number, r: number, color: Fill, width?: number): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  cubicTo(x1: number, y1: number, x2: number, y2: number, x: number, y: number): void;
  quadTo(x1: number, y1: number, x: number, y: number): void;
  closePath(): void;
  fill(color: Fill): void;
  stroke(color: Fill, width?: number): void;
  text(s: string, x: number, y: number, options?: { color?: ColorRef; font?: "body" | "caption" | "title" | "mono"; align?: "left" | "center" | "right"; size?: number }): void;
  image(src: string, x: number, y: number, w?: number, h?: number, options?: { opacity?: number }): void;
  save(): void;
  restore(): void;
  translate(x: number, y: number): void;
  rotate(degrees: number, cx?: number, cy?: number): void;
  scale(sx: number, sy?: number): void;
  clipRect(x: number, y: number, w: number, h: number, radius?: number): void;
  clip(): void;
  setOpacity(a: number): void;
  setBlend(mode: "normal" | "multiply" | "screen" | "overlay" | "add" | "darken" | "lighten" | "difference" | "erase"): void;
)JS",
    R"JS(  setDash(pattern: number[] | null): void;
  setShadow(color: ColorRef | null, blur?: number, dx?: number, dy?: number): void;
  linearGradient(x0: number, y0: number, x1: number, y1: number, stops: (ColorRef | [number, ColorRef])[]): Gradient;
  radialGradient(cx: number, cy: number, r: number, stops: (ColorRef | [number, ColorRef])[]): Gradient;
}

interface PointerEvent {
  x: number;
  y: number;
  button?: number;
  shift?: boolean;
  ctrl?: boolean;
  clicks?: number;
  delta?: number;
}

interface KeyEvent {
  /** Such as "A", "7", "F5", "Left", "Space", "Enter", "Escape". */
  key: string;
  shift: boolean;
  /** Ctrl on Windows, the command key on macOS. */
  ctrl: boolean;
  alt: boolean;
  repeat: boolean;
}

interface TarnUi {
  panel(render: () => UiElement): void;
  refresh(): void;
  menu(items: () => ({ label: string; onClick: Callback; checked?: boolean; enabled?: boolean } | "-")[]): void;
  column(children: UiElement[]): UiElement;
  column(props: Common & { gap?: number; padding?: number; children?: UiElement[] }, children?: UiElement[]): UiElement;
  row(children: UiElement[]): UiElement;
  row(props: Common & { gap?: number; children?: UiElement[] }, children?: UiElement[]): UiElement;
  group(title: string, children: UiElement[]): UiElement;
  group(title: string, props: Common & { open?: boolean; children?: UiElement[] }, children?: UiElement[]): UiElement;
  label(text: string, props?: Common & { font?: "body" | "caption" | "title" | "mono" | "medium" | "semibold"; color?: ColorRef; align?: "left" | "center" | "right" }): UiElement;
  button(label: string, onClick: Callback<[{ clicks: number }]>, props?: Common & { style?: "primary" | "secondary" | "ghost" | "inverse" | "chip"; selected?: boolean }): UiElement;
  checkbox(label: string, value: boolean, onChange: Callback<[boolean]>, props?: Common): UiElement;
  slider(props: Common & { label?: string; value: number; min?: number; max?: number; decimals?: number; onChange?: Callback<[number]> }): UiElement;
  number(props: Common & { label?: string; value: number; min?: number; max?: number; step?: number; decimals?: number; onChange?: Callback<[number]> }): UiElement;
  dropdown(props: Common & { label?: string; options: string[]; value: number; onChange?: Callback<[number]> }): UiElement;
  text(props: Common & { label?: string; value?: string; placeholder?: string; onChange?: Callback<[string]>; onSubmit?: Callback<[string]>; onCancel?: Callback }): UiElement;
  color(props: Common & { label?: string; value: Color; onChange?: Callback<[Color]> }): UiElement;
  tabs(props: Common & { options: string[]; value: number; onChange?: Callback<[number]> }): UiElement;
  list(props: Common & { items: string[]; value?: number; rows?: number; onChange?: Callback<[number]> }): UiElement;
  progress(value: number, props?: Common): UiElement;
  separator(): UiElement;
  spacer(size?: number): UiElement;
  canvas(props: Common & {
    height?: number;
    draw: (pen: Pen, w: number, h: number) => void;
    onMouseDown?: Callback<[PointerEvent]>;
    onMouseMove?: Callback<[PointerEvent]>;
    onMouseUp?: Callback<[PointerEvent]>;
    onWheel?: Callback<[PointerEvent]>;
    /** Return true for keys you used. */
    onKeyDown?: (e: KeyEvent) => boolean | void;
    onKeyUp?: (e: KeyEvent) => boolean | void;
  }): UiElement;
  curve(props: Common & { value: [number, number, number, number]; onChange?: Callback<[[number, number, number, number]]>; height?: number; yMin?: number; yMax?: number }): UiElement;
  /** Colour texts by token, and whether the theme is light. */
  readonly theme: { [token: string]: string } & { light: boolean };
  chooseFile(options: { filters?: [string, string][]; save?: boolean; name?: string }, callback: Callback<[string]>): void;
  image(src: string, props?: Common & { height?: number; fit?: "contain" | "cover" | "fill"; radius?: number; opacity?: number }): UiElement;
  imageSize(src: string): { width: number; height: number };
  confirm(message: string | { title?: string; message?: string; ok?: string }, callback: Callback<[boolean]>): void;
  prompt(title: string | { title?: string; value?: string; placeholder?: string; ok?: string }, callback: Callback<[string | null]>): void;
}

type TarnEvent =
  | "selectionChanged" | "keySelectionChanged" | "timeChanged" | "compChanged" | "projectChanged" | "projectOpened"
  | "projectSaved" | "playbackStarted" | "playbackStopped" | "exportStarted" | "exportFinished" | "themeChanged";

interface TarnProject {
  readonly path: string;
  readonly items: TarnItem[];
  readonly missingFootage: TarnItem[];
  item(nameOrId: string | number): TarnItem;
  readonly comps: TarnComp[];
  comp(name: string): TarnComp;
  createComp(options?: { name?: string; width?: number; height?: number; fps?: number; duration?: number; background?: Color }): TarnComp;
  createFolder(name: string, parent?: TarnItem): TarnItem;
  importFile(path: string): TarnItem;
  save(): void;
  open(path: string): void;
}

interface TarnFile {
  read(path: string): string;
  write(path: string, text: string): void;
  exists(path: string): boolean;
}

interface Tarn {
  readonly ui: TarnUi;
  on(event: TarnEvent, fn: (...args: any[]) => void): void;
  off(event: TarnEvent, fn: (...args: any[]) => void): void;
  setTimeout(fn: (...args: any[]) => void, ms?: number, ...args: any[]): number;
  setInterval(fn: (...args: any[]) => void, ms?: number, ...args: any[]): number;
  clearTimeout(id: number): void;
  clearInterval(id: number): void;
  addCommand(id: string, name: string, run: () => void, options?: { shortcut?: string }): { shortcut: string | null; takenBy: string | null };
  removeCommand(id: string): void;
  readonly storage: { get(key: string, fallback?: any): any; set(key: string, value: any): void };
  readonly extension: { read(path: string): string };
  readonly version: string;
  readonly project: TarnProject;
  readonly activeComp: TarnComp | null;
  readonly effects: EffectInfo[];
  readonly modifierTypes: { type: string; name: string; settings: { match: string; name: string; type: string; default: Value }[] }[];
  readonly textAnimatorInfo: {
    followers: string[];
    params: { key: string; name: string; curvesIn: string[]; curvesOut: string[] }[];
    presetsIn: string[];
    presetsOut: string[];
  };
  readonly looks: string[];
  readonly layerSets: string[];
  readonly aiStatus: string;
  log(...args: any[]): void;
  alert(message: any): void;
  undoGroup<T>(name: string, fn: () => T): T;
  undo(): boolean;
  redo(): boolean;
  readonly file: TarnFile;
  call(command: string, args?: object): any;
}

declare const tarn: Tarn;

declare function setTimeout(fn: (...args: any[]) => void, ms?: number, ...args: any[]): number;
declare function setInterval(fn: (...args: any[]) => void, ms?: number, ...args: any[]): number;
declare function clearTimeout(id: number): void;
declare function clearInterval(id: number): void;
)JS",
};

} // namespace

// The view points into a string with static storage, so callers may keep it while the program runs
// but neither own nor free it. It covers the joined text and not the unions: `typeDefinitionsText`
// copies it into a string of its own before appending them, which leaves the shared text as it was
// for the next caller. The declarations have no import or export at the top level (`export` in
// TarnComp is just a method name), so TypeScript takes them as global and a script can use `tarn`
// without importing it. Adding one would turn the text into a module and end that.
std::string_view typeDefinitionsBaseText() {
  // The lambda is called on the spot, which lets `text` be const although a loop builds it. A
  // local static is initialised when control first reaches it, and the language makes other
  // threads that arrive meanwhile wait, so no lock is needed here. If an allocation throws during
  // the join, `text` counts as not initialised and the next call starts again from an empty
  // string. Once built, the text stays the same for the life of the process; whatever depends on
  // the moment of the call, such as the effect names, has to be added by the caller.
  static const std::string text = [] {
    // Joining happens in a local string, so a half-built text is never visible through `text`. It
    // starts empty and grows with each part; as the join runs only once, the reallocations on the
    // way are paid for once.
    std::string t;
    // Array order is document order, and nothing is put between the parts, so each must end with
    // the line break the next one relies on. The first closes with the `setBlend` line and its
    // line break, and the second opens with "  setDash(", indentation included, so the joined text
    // reads as two neighbouring lines of Pen. The last part also ends in a line break;
    // `unionTypeText` begins with another, which leaves one blank line before "type EffectName =".
    // Each part is appended up to its terminating null, so a null character within a part would
    // cut it short there. In a part, quotes and backslashes stand for themselves, and only the
    // sequence )JS" ends it.
    for (const char* part : kDefinitions) t += part;
    // Returning the local by name moves it or builds it in place, so the joined text is not copied
    // again on its way into `text`.
    return t;
  }();
  // The string converts to a view of its pointer and length without copying. That holds only
  // because `text` is static and const: a plain local would be destroyed on return and leave the
  // view dangling, and a later change to the string could move its characters away from views
  // already handed out.
  return text;
}

} // namespace tarn::script
