/*
 * Supplies the JavaScript that gives scripts their object model, as text for an engine to run. In
 * that text, classes such as Comp, Layer and Property hold little more than ids and turn property
 * reads, assignments and method calls into named commands. Each command passes through call, which
 * sends its arguments as JSON to the native __tarn_call and parses the JSON reply. The C++ side
 * only joins the literals, appends the panel half and hands out views of the two results, which
 * are built once and kept.
 */
#include "script/prelude.h"

#include "script/engine.h"

#include <string>

namespace tarn::script {

namespace {

// The object model over the commands: properties, modifiers, effects,
// layers, comps, items, the project and the tarn object. It opens the one
// function the whole prelude runs in; the panel half closes it.
const char* const kModelText[] = {
    R"JS((function (global) {
  "use strict";

  // Every command goes through the engine's one native; the reply is JSON
  // text, "" for nothing.
  function call(command, args) {
    var reply = global.__tarn_call(command, JSON.stringify(args || {}));
    return reply === "" ? undefined : JSON.parse(reply);
  }

  function text(v) {
    if (typeof v === "string") return v;
    if (v === undefined) return "undefined";
    return JSON.stringify(v);
  }

  function lower(v) {
    return String(v).toLowerCase();
  }

  // Exact equality over the whole list first; letter case is ignored only
  // when nothing matches exactly.
  function byName(list, key, name) {
    var hit = list.find(function (e) { return e[key] === name; });
    if (hit !== undefined) return hit;
    var wanted = lower(name);
    return list.find(function (e) { return typeof e[key] === "string" && lower(e[key]) === wanted; });
  }

  function idOf(v) {
    return v !== null && typeof v === "object" ? v.id : v;
  }

  function idsOf(list) {
    return (list || []).map(idOf);
  }

  class Property {
    constructor(layer, matchName, effect) {
      this.layer = layer;
      this.matchName = matchName;
      this.effect = effect || null;
    }
    _ref(extra) {
      var r = { comp: this.layer.comp.id, layer: this.layer.id, match: this.matchName };
      if (this.effect) r.effect = this.effect.id;
      return Object.assign(r, extra || {});
    }
    get info() { return call("prop.get", this._ref()); }
    get name() { return this.info.name; }
    get type() { return this.info.type; }
    get animated() { return this.info.animated; }
    get expression() { return this.info.expression; }
    set expression(v) { call("prop.setExpression", this._ref({ expression: v })); }
    get expressionEnabled() { return this.info.expressionEnabled; }
    set expressionEnabled(v) { call("prop.setExpression", this._ref({ enabled: !!v })); }
    get value() { return this.info.value; }
    set value(v) { this.setValue(v); }
    valueAt(time) { return call("prop.get", this._ref({ time: time })).value; }
    setValue(value, time) {
      call("prop.set", this._ref({ value: value, time: time }));
      return this;
    }
    setAnimated(on, time) {
      call("prop.setAnimated", this._ref({ animated: !!on, time: time }));
      return this;
    }
    get keys() { return call("prop.keys", this._ref()); }
    setKey(time, value, ease) {
      var key;
      if (time !== null && typeof time === "object") {
        key = Object.assign({}, time);
      } else {
        key = Object.assign({}, ease || {});
        key.time = time;
        if (value !== undefined) key.value = value;
      }
      if (typeof key.time !== "number")
        throw new Error("setKey(time, value, {interpolation, easeIn, easeOut}) or setKey({time, value, \u2026}): " +
                        "time in seconds, got " + JSON.stringify(key.time));
      call("prop.setKey", this._ref(key));
      return this;
    }
    removeKey(time) { return call("prop.removeKey", this._ref({ time: time })); }
    setKeys(keys) {
      call("prop.setKeys", this._ref({ keys: keys }));
      return this;
    }
    reset(time) { return call("prop.reset", this._ref({ time: time })); }
    get modifiers() {
      var self = this;
      return call("prop.modifiers", this._ref()).map(function (m) { return new Modifier(self, m.index); });
    }
    addModifier(type) { return new Modifier(this, call("prop.addModifier", this._ref({ type: type }))); }
  }

  class Modifier {
    constructor(property, index) {
      this.property = property;
      this.index = index;
    }
    get _info() {
      var m = call("prop.modifiers", this.property._ref())[this.index];
      if (m === undefined || m === null) throw new Error("the modifier is gone");
      return m;
    }
    get type() { return this._info.type; }
    get name() { return this._info.name; }
    get enabled() { return this._info.enabled; }
    set enabled(v) { call("prop.setModifier", this.property._ref({ index: this.index, enabled: !!v })); }
    get settings() {
      var p = this.property;
      return this._info.settings.map(function (s) { return new Property(p.layer, s.match, p.effect); });
    }
    setting(name) {
      var list = this._info.settings;
      var wanted = lower(name);
      var s = list.find(function (e) { return e.setting === name || e.name === name; }) ||
              list.find(function (e) { return lower(e.name) === wanted; });
      if (!s) throw new Error("the modifier has no setting \"" + name + "\"");
      return new Property(this.property.layer, s.match, this.property.effect);
    }
    remove() { call("prop.removeModifier", this.property._ref({ index: this.index })); }
  }

  class Effect {
    constructor(layer, id) {
      this.layer = layer;
      this.id = id;
    }
    _fx(extra) {
      return Object.assign({ comp: this.layer.comp.id, layer: this.layer.id, effect: this.id }, extra || {});
    }
    get _info() {
      var id = this.id;
      var e = this.layer.info.effects.find(function (x) { return x.id === id; });
      if (!e) throw new Error("the effect is gone");
      return e;
    }
    get name() { return this._info.name; }
    set name(v) { call("effect.set", this._fx({ name: v })); }
    get matchName() { return this._info.matchName; }
    get enabled() { return this._info.enabled; }
    set enabled(v) { call("effect.set", this._fx({ enabled: !!v })); }
    get index() {
      var id = this.id;
      return this.layer.info.effects.findIndex(function (x) { return x.id === id; });
    }
    moveTo(index) {
      call("effect.set", this._fx({ index: index }));
      return this;
    }
    get properties() {
      var self = this;
      return call("layer.properties", this._fx()).map(function (p) { return new Property(self.layer, p.match, self); });
    }
    property(name) {
      var list = call("layer.properties", this._fx());
      var wanted = lower(name);
      var p = list.find(function (e) { return e.match === name; }) ||
              list.find(function (e) { return lower(e.name) === wanted; });
      if (!p) throw new Error("\"" + this.name + "\" has no parameter \"" + name + "\"");
      return new Property(this.layer, p.match, this);
    }
    remove() { call("effect.remove", this._fx()); }
    addPin(rest, at, time) { return call("rig.addPin", this._fx({ rest: rest, at: at, time: time })); }
    removePin(index) { call("rig.removePin", this._fx({ index: index })); }
    maskPoints(points, time) { return call("ai.maskPoints", this._fx({ points: points, time: time })); }
    trackMask(direction) {
      return call("ai.maskTrack", this._fx({ direction: direction === undefined ? "forward" : direction }));
    }
  }

  class Layer {
    constructor(comp, id) {
      this.comp = comp;
      this.id = id;
    }
    _ly(extra) { return Object.assign({ comp: this.comp.id, layer: this.id }, extra || {}); }
    _set(args) {
      call("layer.set", this._ly(args));
      return this;
    }
    get info() { return call("layer.info", this._ly()); }
    get name() { return this.info.name; }
    set name(v) { this._set({ name: v }); }
    get kind() { return this.info.kind; }
    get index() { return this.info.index; }
    moveTo(index) { return this._set({ index: index }); }
    get inPoint() { return this.info.inPoint; }
    set inPoint(v) { this._set({ inPoint: v }); }
    get outPoint() { return this.info.outPoint; }
    set outPoint(v) { this._set({ outPoint: v }); }
    get startTime() { return this.info.startTime; }
    shift(seconds) {
      call("layer.shift", this._ly({ delta: seconds }));
      return this;
    }
    get visible() { return this.info.visible; }
    set visible(v) { this._set({ visible: !!v }); }
    get threeD() { return this.info.threeD; }
    set threeD(v) { this._set({ threeD: !!v }); }
    get audioEnabled() { return this.info.audioEnabled; }
    set audioEnabled(v) { this._set({ audioEnabled: !!v }); }
    get blendMode() { return this.info.blendMode; }
    set blendMode(v) { this._set({ blendMode: v }); }
    get matteMode() { return this.info.matteMode; }
    set matteMode(v) { this._set({ matteMode: v }); }
    get parent() {
      var p = this.info.parent;
      return p === null || p === undefined ? null : new Layer(this.comp, p);
    }
    set parent(l) { this._set({ parent: l === null || l === undefined ? null : idOf(l) }); }
    get matte() {
      var m = this.info.matte;
      return m === null || m === undefined ? null : new Layer(this.comp, m);
    }
    set matte(l) { this._set({ matte: l === null || l === undefined ? null : idOf(l) }); }
    setMatte(l, mode) {
      var args = { matte: l === null || l === undefined ? null : idOf(l) };
      if (mode !== undefined) args.matteMode = mode;
      return this._set(args);
    }
    get source() {
      var s = this.info.source;
      return s === null || s === undefined ? null : project.item(s);
    }
    remove() { call("layer.remove", this._ly()); }
    duplicate() { return new Layer(this.comp, call("layer.duplicate", this._ly())); }
    split(time) { return new Layer(this.comp, call("layer.split", this._ly({ time: time }))); }
    get properties() {
      var self = this;
      return call("layer.properties", this._ly()).map(function (p) { return new Property(self, p.match, null); });
    }
    property(name) {
      var list = call("layer.properties", this._ly());
      var wanted = lower(name);
      var p = list.find(function (e) { return e.match === name; }) ||
              list.find(function (e) { return lower(e.name) === wanted; });
      if (!p) throw new Error("layer \"" + this.name + "\" has no property \"" + name + "\"");
      return new Property(this, p.match, null);
    }
    get effects() {
      var self = this;
      return this.info.effects.map(function (e) { return new Effect(self, e.id); });
    }
    effect(which) {
      var info = this.info;
      var list = info.effects;
      var e;
      if (typeof which === "number") {
        e = list[which];
      } else {
        var wanted = lower(which);
        e = list.find(function (x) { return x.name === which; }) ||
            list.find(function (x) { return x.matchName === which; }) ||
            list.find(function (x) { return lower(x.name) === wanted; });
      }
      if (!e) throw new Error("layer \"" + info.name + "\" has no effect \"" + which + "\"");
      return new Effect(this, e.id);
    }
    addEffect(effect) { return new Effect(this, call("effect.add", this._ly({ effect: effect }))); }
    get textAnimator() { return call("textAnimator.get", this._ly()); }
    setTextAnimator(changes) {
      call("textAnimator.set", this._ly(changes));
      return this;
    }
    applyTextAnimatorPreset(side, name) {
      call("textAnimator.set", this._ly({ preset: { side: side, name: name } }));
      return this;
    }
    removeTextAnimator() {
      call("textAnimator.remove", this._ly());
      return this;
    }
    get textStyles() { return call("text.styles", this._ly()); }
    setTextStyle(style, where) { return call("text.setStyle", Object.assign(this._ly({ style: style }), where || {})); }
    get grade() { return call("grade.get", this._ly()); }
    setGrade(changes, reset) {
      call("grade.set", this._ly({ grade: changes, reset: !!reset }));
      return this;
    }
    saveLook(name) { call("looks.save", this._ly({ name: name })); }
    applyLook(name) {
      call("looks.apply", this._ly({ name: name }));
      return this;
    }
    // Write-only: the switch's state is read through the layer's properties.
    set physics(on) { call("physics.set", this._ly({ on: !!on })); }
    generateCaptions() { return call("ai.captions", this._ly()); }
    autoCut() { return call("ai.autoCut", this._ly()); }
  }

  class Comp {
    constructor(id) {
      this.id = id;
    }
    _cp(extra) { return Object.assign({ comp: this.id }, extra || {}); }
    // The comp's own settings are properties of no layer.
)JS",
    R"JS(    _settings() { return { comp: this, id: null }; }
    _add(fields, o) { return new Layer(this, call("comp.addLayer", Object.assign(this._cp(fields), o || {}))); }
    get info() { return call("comp.info", this._cp()); }
    get name() { return this.info.name; }
    set name(v) { call("project.renameItem", { item: this.id, name: v }); }
    get width() { return this.info.width; }
    get height() { return this.info.height; }
    get fps() { return this.info.fps; }
    get duration() { return this.info.duration; }
    get background() { return this.info.background; }
    get workArea() { return this.info.workArea; }
    setWorkArea(start, end) {
      call("comp.workArea", this._cp({ start: start, end: end }));
      return this;
    }
    get renderer() { return this.info.renderer; }
    set renderer(v) { this.rendererProperty("renderer.engine").setValue(v); }
    rendererProperty(which) {
      var list = call("comp.rendererProperties", this._cp());
      var wanted = lower(which);
      var e = list.find(function (x) { return x.match === which; }) ||
              list.find(function (x) { return lower(x.name) === wanted; });
      if (!e) throw new Error("the comp has no setting \"" + which + "\" - rendererProperties lists them");
      return new Property(this._settings(), e.match, null);
    }
    get rendererProperties() { return call("comp.rendererProperties", this._cp()); }
    setSettings(s) {
      call("comp.settings", Object.assign(this._cp(), s || {}));
      return this;
    }
    get numLayers() { return this.info.layerCount; }
    get layers() {
      var self = this;
      return call("comp.layers", this._cp()).map(function (l) { return new Layer(self, l.id); });
    }
    layer(which) {
      var list = call("comp.layers", this._cp());
      var e;
      if (typeof which === "number") e = list[which];
      else if (which !== null && typeof which === "object") e = list.find(function (x) { return x.id === which.id; });
      else e = byName(list, "name", which);
      if (!e) throw new Error("comp \"" + this.name + "\" has no layer " + text(which));
      return new Layer(this, e.id);
    }
    get selectedLayers() {
      var self = this;
      var picked = call("comp.selection").map(function (id) {
        var l = new Layer(self, id);
        return { layer: l, index: l.index };
      });
      picked.sort(function (a, b) { return a.index - b.index; });
      return picked.map(function (p) { return p.layer; });
    }
    set selectedLayers(list) { call("comp.setSelection", { layers: idsOf(list) }); }
    get selectedKeys() {
      var self = this;
      return call("comp.selectedKeys").map(function (e) {
        var l = new Layer(self, e.layer);
        return { property: new Property(l, e.match, e.effect ? new Effect(l, e.effect) : null), times: e.times };
      });
    }
    set selectedKeys(list) {
      call("comp.setSelectedKeys", {
        keys: (list || []).map(function (k) { return k.property._ref({ times: k.times }); })
      });
    }
    get time() { return call("comp.time"); }
    set time(t) { call("comp.setTime", { time: t }); }
    addSolid(o) { return this._add({ kind: "solid" }, o); }
    addNull(o) { return this._add({ kind: "null" }, o); }
    addText(text, o) { return this._add({ kind: "text", text: text }, o); }
    addRectangle(o) { return this._add({ kind: "rectangle" }, o); }
    addEllipse(o) { return this._add({ kind: "ellipse" }, o); }
    addShape(path, o) { return this._add({ kind: "shape", path: path }, o); }
    addCamera(o) { return this._add({ kind: "camera" }, o); }
    addLight(o) { return this._add({ kind: "light" }, o); }
    add3DShape(o) { return this._add({ kind: "shape3d" }, o); }
    addAdjustment(o) { return this._add({ kind: "adjustment" }, o); }
    addParticles(o) { return this._add({ kind: "particles" }, o); }
    addItem(item, o) { return this._add({ kind: "item", item: idOf(item) }, o); }
    get markers() { return call("comp.markers", this._cp()); }
    addMarker(time, color) { return call("comp.addMarker", this._cp({ time: time, color: color })); }
    removeMarker(time) { return call("comp.removeMarker", this._cp({ time: time })); }
    precompose(layers, name) {
      return new Comp(call("comp.precompose", this._cp({ layers: idsOf(layers), name: name })));
    }
    renderFrame(path, time) { call("comp.renderFrame", this._cp({ path: path, time: time })); }
    export(o) { call("comp.export", Object.assign(this._cp(), o || {})); }
    open() {
      call("comp.setActive", this._cp());
      return this;
    }
    insertLayerSet(name, index) {
      var self = this;
      return call("layerSets.insert", this._cp({ name: name, index: index || 0 }))
        .map(function (id) { return new Layer(self, id); });
    }
    saveLayerSet(name, layers) { call("layerSets.save", this._cp({ name: name, layers: idsOf(layers) })); }
    bakePhysics(layers) { return call("physics.bake", this._cp({ layers: idsOf(layers) })); }
    applyLook(name, layers) { return call("looks.apply", this._cp({ name: name, layers: idsOf(layers) })); }
  }

  class Item {
    constructor(id) {
      this.id = id;
    }
    _it(extra) { return Object.assign({ item: this.id }, extra || {}); }
    get info() { return call("project.item", this._it()); }
    get name() { return this.info.name; }
    set name(v) { call("project.renameItem", this._it({ name: v })); }
    get type() { return this.info.type; }
    get path() { return this.info.path; }
    get missing() { return !!this.info.missing; }
    get proxy() {
      var p = this.info.proxy;
      return p === undefined || p === null || p === "" ? null : p;
    }
    get proxyState() { return this.info.proxyState; }
    get comp() {
      var info = this.info;
      if (info.type !== "comp") throw new Error("\"" + info.name + "\" is no comp");
      return new Comp(this.id);
    }
    remove() { return call("project.removeItem", this._it()); }
    replace(path) {
      call("footage.replace", this._it({ path: path }));
      return this;
    }
    relink(path) { return call("footage.relink", this._it({ path: path })); }
    createProxy() {
      call("footage.createProxy", this._it());
      return this;
    }
    removeProxy() { return call("footage.removeProxy", this._it()); }
  }

  var project = {
    get path() { return call("app.info").projectPath; },
    get items() { return call("project.items").map(function (e) { return new Item(e.id); }); },
    get missingFootage() { return call("footage.missing").map(function (id) { return new Item(id); }); },
    item: function (which) {
      var list = call("project.items");
      var e = typeof which === "number" ? list.find(function (x) { return x.id === which; }) : byName(list, "name", which);
      if (!e) throw new Error("the project has no item " + text(which));
      return new Item(e.id);
    },
    get comps() {
      return call("project.items")
        .filter(function (e) { return e.type === "comp"; })
        .map(function (e) { return new Comp(e.id); });
    },
    comp: function (name) {
      var comps = call("project.items").filter(function (e) { return e.type === "comp"; });
      var e = byName(comps, "name", name);
      if (!e) throw new Error("the project has no comp \"" + name + "\"");
      return new Comp(e.id);
    },
    createComp: function (o) { return new Comp(call("project.createComp", o || {})); },
    createFolder: function (name, parent) {
      return new Item(call("project.createFolder", {
        name: name,
        parent: parent === null || parent === undefined ? null : idOf(parent)
      }));
    },
    importFile: function (path) { return new Item(call("project.import", { path: path })); },
    save: function () { call("project.save"); },
    open: function (path) { call("project.open", { path: path }); }
  };

  var tarn = {
    version: call("app.info").version,
    project: project,
    get activeComp() {
      var c = call("comp.active");
      return c === null || c === undefined ? null : new Comp(c);
    },
    get effects() { return call("effects.list"); },
    get modifierTypes() { return call("modifiers.list"); },
    get textAnimatorInfo() { return call("textAnimator.info"); },
    get looks() { return call("looks.list"); },
    get layerSets() { return call("layerSets.list"); },
    get aiStatus() { return call("ai.status"); },
    log: function () {
      call("app.log", { text: Array.prototype.map.call(arguments, text).join(" ") });
    },
    alert: function (message) { call("app.alert", { text: text(message) }); },
    undoGroup: function (name, fn) {
      call("undo.begin", { name: name });
      try {
        return fn();
      } finally {
        call("undo.end");
      }
    },
    undo: function () { return call("undo.undo"); },
    redo: function () { return call("undo.redo"); },
    file: {
      read: function (path) { return call("file.read", { path: path }); },
      write: function (path, content) { call("file.write", { path: path, text: String(content) }); },
      exists: function (path) { return call("file.exists", { path: path }); }
    },
    call: call,
    // The two statements the action journal writes.
    $restore: function (step) { return call("project.restore", step); },
    $prop: function (comp, layer, effect, match) {
      var l = new Layer(new Comp(comp), layer);
      return new Property(l, match, effect === 0 || effect === null || effect === undefined ? null : new Effect(l, effect));
    }
  };
)JS",
};

std::string joined(const char* const* parts, std::size_t count) {
  std::string text;
  // Each part is read as a zero-terminated text, so a zero byte inside a literal would silently
  // cut off the rest of that part.
  for (std::size_t i = 0; i < count; ++i) text += parts[i];
  return text;
}

} // namespace

// This text is no complete script: it opens a function and leaves it open, so evaluating it alone
// is a syntax error. Whatever follows it shares that function's scope and can use call, the
// classes, project and tarn directly. This half keeps tarn as a local variable and does not put it
// on the global object. A name added here is therefore visible to the panel half, and may clash
// with one declared there.
std::string_view preludeModelText() {
  // Built on the first call and kept until the program ends; C++ makes this initialisation run
  // once even when several threads arrive together. The count comes from std::size, so another
  // literal added to kModelText is included without a change here, as long as kModelText stays an
  // array.
  static const std::string text = joined(kModelText, std::size(kModelText));
  // The wrappers defined in this text cache no project state: reading layer.name twice sends
  // layer.info twice, so code that needs several values should read info once. Layers, comps,
  // items and effects are found again by id, but a Modifier keeps only its index: a handle with
  // index 1 means whatever stands second in the list at that moment, even after an earlier
  // modifier was removed. Numbers also differ by method: comp.layer(0) and layer.effect(0) take a
  // position in the list, while project.item(0) looks for the id 0.
  return text;
}

// The whole script: the model half must come first, because it opens the function that the panel
// half closes and declares the names that half can use. Arguments in this script follow JSON's
// rules, which matters when a command is added. JSON.stringify drops undefined members, so
// setValue(5) sends no time at all, while null is kept: layer.parent = null sends an explicit
// null. In the methods that merge an options object last, such as addSolid, the caller's members
// replace those of the same name set by the method, even kind.
std::string_view preludeText() {
  // Both halves are copied into strings because two string views cannot be added. The call to
  // preludeModelText builds its own static first, so the model text is then held twice, once alone
  // and once inside this text.
  static const std::string text = std::string(preludeModelText()) + std::string(preludePanelText());
  // Running this text already sends a command: tarn.version is filled by app.info while the object
  // is being created. The native __tarn_call must therefore be in place beforehand and answer
  // app.info with an object, as an empty reply becomes undefined and reading version from it
  // throws. The other information on tarn, such as effects or looks, sits behind getters and is
  // fetched when read. The classes may name each other, and project, before these are defined,
  // since the names are looked up only when a method runs.
  return text;
}

} // namespace tarn::script
