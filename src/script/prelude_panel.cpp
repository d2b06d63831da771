/*
 * Holds the panel half of the prelude as script text and hands it out joined. Inside the script,
 * requests leave as JSON through __tarn_panel, and control comes back through the __tarn_
 * functions set on the global object: render, event, draw, menu, dispatch, tick and command.
 * Functions cannot cross in JSON, so the script keeps them in tables and passes numbers or names
 * that the later call looks up again. A render has to come before the events and draws that use
 * its numbers, and a menu build before a pick from it.
 */
#include "script/prelude.h"

#include <string>

namespace tarn::script {

namespace {

// Extension panels: elements, the canvas pen, dialogs, events, timers,
// commands, storage and the bridge functions the panel calls. It ends the
// prelude's function, storing tarn and console on the global object.
const char* const kPanelText[] = {
    R"JS(
  // ---- Extension panels: elements, events, timers, commands, storage ----

  var renderFn = null;
  var menuFn = null;
  var callbacks = [];
  var menuActions = [];
  var kept = [];
  var listeners = Object.create(null);
  var timers = new Map();
  var timerSeq = 0;
  var commands = Object.create(null);

  function inPanel() {
    return typeof global.__tarn_panel === "function";
  }

  function panel(request, args) {
    if (!inPanel()) throw new Error("tarn.ui works in extension panels (Developer \u25b8 Extensions)");
    var reply = global.__tarn_panel(request, JSON.stringify(args || {}));
    return reply === "" || reply === undefined ? undefined : JSON.parse(reply);
  }

  function element(type, props, children) {
    return { type: type, props: props || {}, children: children || [] };
  }

  // Children alone, or props and then children; without the second argument
  // the props' own children are used.
  function container(type, own, a, b) {
    if (Array.isArray(a)) return element(type, Object.assign({}, own), a);
    var props = Object.assign({}, own, a || {});
    var children = b;
    if (children === undefined) children = props.children;
    delete props.children;
    return element(type, props, children || []);
  }

  function leaf(type) {
    return function (props) { return element(type, Object.assign({}, props || {})); };
  }

  var ui = {
    panel: function (render) {
      renderFn = render;
      panel("refresh");
    },
    refresh: function () { panel("refresh"); },
    menu: function (items) { menuFn = items; },
    column: function (a, b) { return container("column", {}, a, b); },
    row: function (a, b) { return container("row", {}, a, b); },
    group: function (title, a, b) { return container("group", { title: title }, a, b); },
    label: function (value, props) { return element("label", Object.assign({ text: String(value) }, props || {})); },
    button: function (label, onClick, props) {
      return element("button", Object.assign({ label: label, onClick: onClick }, props || {}));
    },
    checkbox: function (label, value, onChange, props) {
      return element("checkbox", Object.assign({ label: label, value: !!value, onChange: onChange }, props || {}));
    },
    slider: leaf("slider"),
    number: leaf("number"),
    dropdown: leaf("dropdown"),
    text: leaf("text"),
    color: leaf("color"),
    tabs: leaf("tabs"),
    list: leaf("list"),
    progress: function (value, props) { return element("progress", Object.assign({ value: value }, props || {})); },
    separator: function () { return element("separator"); },
    spacer: function (size) { return element("spacer", { size: size === undefined ? 8 : size }); },
    canvas: leaf("canvas"),
    image: function (src, props) { return element("image", Object.assign({ src: String(src) }, props || {})); },
    curve: leaf("curve"),
    imageSize: function (src) { return panel("image.size", { src: src }); },
    get theme() { return panel("theme"); },
    chooseFile: function (opts, cb) {
      if (!inPanel()) panel("chooseFile");
      var o = opts || {};
      kept.push(cb);
      panel("chooseFile", {
        filters: o.filters === undefined || o.filters === null ? [] : o.filters,
        save: !!o.save,
        name: o.name === undefined || o.name === null ? "" : o.name,
        id: kept.length - 1
      });
    },
    confirm: function (opts, cb) {
      if (!inPanel()) panel("confirm");
      var o = typeof opts === "string" ? { message: opts } : opts || {};
      kept.push(cb);
      panel("confirm", {
        title: String(o.title === undefined || o.title === null ? "Are you sure?" : o.title),
        message: String(o.message === undefined || o.message === null ? "" : o.message),
        ok: String(o.ok === undefined || o.ok === null ? "OK" : o.ok),
        id: kept.length - 1
      });
    },
    prompt: function (opts, cb) {
      if (!inPanel()) panel("prompt");
      var o = typeof opts === "string" ? { title: opts } : opts || {};
      kept.push(cb);
      panel("prompt", {
        title: String(o.title === undefined || o.title === null ? "Enter a value" : o.title),
        value: String(o.value === undefined || o.value === null ? "" : o.value),
        placeholder: String(o.placeholder === undefined || o.placeholder === null ? "" : o.placeholder),
        ok: String(o.ok === undefined || o.ok === null ? "OK" : o.ok),
        id: kept.length - 1
      });
    }
  };

  // The canvas pen records drawing commands for the panel to replay.
  function makePen(out) {
    function add(c) { out.push(c); }
    return {
      fillRect: function (x, y, w, h, color, radius) { add(["fr", x, y, w, h, color, radius || 0]); },
      strokeRect: function (x, y, w, h, color, width, radius) {
        add(["sr", x, y, w, h, color, width || 1, radius || 0]);
      },
      line: function (x0, y0, x1, y1, color, width) { add(["ln", x0, y0, x1, y1, color, width || 1]); },
      circle: function (x, y, r, color) { add(["ci", x, y, r, color]); },
      strokeCircle: function (x, y, r, color, width) { add(["sc", x, y, r, color, width || 1]); },
      beginPath: function () { add(["bp"]); },
      moveTo: function (x, y) { add(["mt", x, y]); },
      lineTo: function (x, y) { add(["lt", x, y]); },
      cubicTo: function (x1, y1, x2, y2, x, y) { add(["ct", x1, y1, x2, y2, x, y]); },
      quadTo: function (x1, y1, x, y) { add(["qt", x1, y1, x, y]); },
      closePath: function () { add(["cp"]); },
      fill: function (color) { add(["fp", color]); },
      stroke: function (color, width) { add(["sp", color, width || 1]); },
      text: function (s, x, y, o) {
        o = o || {};
        var c = ["tx", String(s), x, y, o.color || "text", o.font || "body", o.align || "left"];
        if (o.size) c.push(o.size);
        add(c);
      },
      image: function (src, x, y, w, h, o) {
        o = o || {};
        add(["im", String(src), x, y, w || 0, h || 0, o.opacity !== undefined ? o.opacity : 1]);
      },
      save: function () { add(["sv"]); },
      restore: function () { add(["rs"]); },
      translate: function (x, y) { add(["tr", x, y]); },
      rotate: function (degrees, cx, cy) { add(["ro", degrees, cx || 0, cy || 0]); },
      scale: function (sx, sy) { add(["scl", sx, sy === undefined ? sx : sy]); },
      clipRect: function (x, y, w, h, radius) { add(["cr", x, y, w, h, radius || 0]); },
      clip: function () { add(["cl"]); },
      setOpacity: function (a) { add(["op", a]); },
      setBlend: function (mode) { add(["bl", mode ? String(mode) : "normal"]); },
      setDash: function (pattern) { add(["ds", pattern || null]); },
      setShadow: function (color, blur, dx, dy) { add(["sh", color || null, blur || 0, dx || 0, dy || 0]); },
      linearGradient: function (x0, y0, x1, y1, stops) { return { $grad: "linear", p: [x0, y0, x1, y1], stops: stops }; },
      radialGradient: function (cx, cy, r, stops) { return { $grad: "radial", p: [cx, cy, r], stops: stops }; }
    };
  }

  function sendTimers() {
    var next = 0;
    timers.forEach(function (t) {
      if (next === 0 || t.due < next) next = t.due;
    });
    panel("timers", { next: next });
  }

  function addTimer(name, repeat, fn, ms, args) {
    if (typeof fn !== "function") throw new Error(name + " takes a function");
    if (!inPanel()) throw new Error("timers work in extension panels (a script runs once, from start to end)");
    var wait = typeof ms === "number" && ms === ms ? ms : 0;
    wait = repeat ? Math.max(1, wait) : Math.max(0, wait);
    var id = ++timerSeq;
    timers.set(id, { fn: fn, args: args, due: Date.now() + wait, every: repeat ? wait : 0 });
    sendTimers();
    return id;
  }

  function setTimeout(fn, ms) { return addTimer("setTimeout", false, fn, ms, Array.prototype.slice.call(arguments, 2)); }
  function setInterval(fn, ms) { return addTimer("setInterval", true, fn, ms, Array.prototype.slice.call(arguments, 2)); }
  function clearTimeout(id) {
    if (timers.delete(Number(id))) sendTimers();
  }

  // Runs every due timer once; a late interval does not catch up, and a
  // failing timer is dropped so it cannot fail again.
  function tick() {
    var now = Date.now();
    var failed = false;
    var error;
    Array.from(timers.entries()).forEach(function (entry) {
      var id = entry[0];
      var t = entry[1];
      if (timers.get(id) !== t || t.due > now) return;
      if (t.every > 0) t.due = Math.max(t.due + t.every, now + 1);
      else timers.delete(id);
      try {
        t.fn.apply(undefined, t.args);
      } catch (e) {
        timers.delete(id);
        if (!failed) {
          failed = true;
          error = e;
        }
      }
    });
    sendTimers();
    if (failed) throw error;
  }

  function argList(json) {
    var args = json ? JSON.parse(json) : [];
    return Array.isArray(args) ? args : [];
  }

  // Functions in props stay here; the panel refers to them by number.
  function convert(node) {
    if (node === null || typeof node !== "object") return undefined;
    var props = {};
    var given = node.props !== null && typeof node.props === "object" ? node.props : {};
    Object.keys(given).forEach(function (k) {
      var v = given[k];
      if (typeof v === "function") {
        callbacks.push(v);
        props[k] = { $cb: callbacks.length - 1 };
      } else {
        props[k] = v;
      }
    });
    var children = [];
    (Array.isArray(node.children) ? node.children : []).forEach(function (c) {
      var done = convert(c);
      if (done !== undefined) children.push(done);
    });
    return { type: node.type, props: props, children: children };
  }

  tarn.ui = ui;
  tarn.on = function (name, fn) {
    var key = String(name);
    (listeners[key] = listeners[key] || []).push(fn);
  };
  tarn.off = function (name, fn) {
    var key = String(name);
    if (listeners[key]) listeners[key] = listeners[key].filter(function (f) { return f !== fn; });
  };
  tarn.setTimeout = setTimeout;
  tarn.setInterval = setInterval;
  tarn.clearTimeout = clearTimeout;
  tarn.clearInterval = clearTimeout;
  ["setTimeout", "setInterval", "clearTimeout", "clearInterval"].forEach(function (name) {
    if (typeof global[name] !== "function") global[name] = tarn[name];
  });
  tarn.addCommand = function (id, name, run, opts) {
    if (typeof run !== "function") throw new Error("addCommand(id, name, run): run is a function");
    commands[String(id)] = run;
    var shortcut = opts && opts.shortcut !== undefined && opts.shortcut !== null ? opts.shortcut : "";
    return panel("command.add", { id: String(id), name: String(name), shortcut: String(shortcut) });
  };
  tarn.removeCommand = function (id) {
    delete commands[String(id)];
    panel("command.remove", { id: String(id) });
  };
  tarn.extension = {
    read: function (path) { return panel("ext.read", { path: path }); }
  };
  tarn.storage = {
    get: function (key, fallback) {
      var v = panel("storage.get", { key: key });
      return v === undefined || v === null ? fallback : v;
    },
    set: function (key, value) { panel("storage.set", { key: key, value: value }); }
  };

  global.__tarn_ui_render = function () {
    callbacks = [];
    if (!renderFn) return "";
    var tree = convert(renderFn());
    return tree === undefined ? "null" : JSON.stringify(tree);
  };
  global.__tarn_ui_event = function (id, json) {
    var s = String(id);
    var fn = s.charAt(0) === "k" ? kept[Number(s.slice(1))] : callbacks[Number(s)];
    if (typeof fn !== "function") return "false";
    return fn.apply(undefined, argList(json)) === true ? "true" : "false";
  };
  global.__tarn_ui_draw = function (id, width, height) {
    var out = [];
    var fn = callbacks[Number(id)];
    if (typeof fn === "function") fn(makePen(out), Number(width), Number(height));
    return JSON.stringify(out);
  };
  global.__tarn_ui_menu = function () {
    menuActions = [];
    var entries = menuFn ? menuFn() : [];
    if (!Array.isArray(entries)) entries = [];
)JS",
    R"JS(    return JSON.stringify(entries.map(function (e) {
      if (e === "-" || e === "" || e === null || e === undefined) return { separator: true };
      menuActions.push(e.onClick);
      return { label: String(e.label), checked: !!e.checked, enabled: e.enabled !== false, id: menuActions.length - 1 };
    }));
  };
  global.__tarn_ui_menuPick = function (id) {
    var fn = menuActions[Number(id)];
    if (typeof fn === "function") fn();
  };
  global.__tarn_dispatch = function (name, json) {
    (listeners[String(name)] || []).slice().forEach(function (fn) {
      fn.apply(undefined, argList(json));
    });
  };
  global.__tarn_timers_tick = function () { tick(); };
  global.__tarn_command = function (id) {
    var fn = commands[String(id)];
    if (typeof fn === "function") fn();
  };

  global.tarn = tarn;
  function toLog() { tarn.log.apply(tarn, arguments); }
  global.console = { log: toLog, warn: toLog, error: toLog };
})(globalThis);
)JS",
};

} // namespace

// The text is not a program by itself: it uses tarn and global from the function that the model
// half opens, and its last line closes and calls that function with globalThis. It must therefore
// come after the model text in the same evaluation. Loading it does not need a panel, because
// __tarn_panel is looked up at each request and a request without it throws. The dialogs make that
// check before storing their callback, so a call outside a panel leaves nothing in kept. The
// engine's own setTimeout and its kin stay if present; tarn.setTimeout is the version here either
// way.
std::string_view preludePanelText() {
  // Built on the first call and kept for the rest of the program, so the returned view stays valid
  // and later calls do no joining. In the text, callbacks is emptied by each render while kept
  // only grows, so a dialog's answer still finds its function after a refresh. A button and then a
  // checkbox get {"$cb":0} and {"$cb":1}; the event id "1" with "[true]" calls the checkbox's
  // onChange(true), while "k1" would call kept[1]. Only functions directly in props are numbered:
  // JSON drops one nested in an object and turns one in an array into null.
  static const std::string text = [] {
    std::string t;
    for (const char* part : kPanelText) t += part;
    // Timers in the finished text depend on the panel calling __tarn_timers_tick: the script only
    // reports the earliest due time, or 0 when no timer is left. A tick walks a copy of the
    // entries, so timers added by a callback wait for a later tick and ones cleared meanwhile are
    // skipped. An interval of 100 due at 1000 but run at 1350 is next due at max(1100, 1351) =
    // 1351, so missed runs are not made up. The first error is thrown again only after the new due
    // time is sent, which keeps the other timers going.
    return t;
  }();
  // The view points into the static string, which is const so that no later change can move its
  // characters. Two rules hold for anyone editing the text behind it. The listeners and commands
  // tables have no prototype, so a name such as "constructor" finds nothing until it is
  // registered. Dispatch goes through a copy of the listener list and parses the JSON again for
  // each listener, so one that adds or removes listeners does not disturb the round, and one that
  // changes its arguments does not affect the next. A listener that throws ends the round.
  return text;
}

} // namespace tarn::script
