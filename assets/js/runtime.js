// The expression runtime: the rewrite that makes arithmetic work on arrays and
// the dialect that expressions are written in. Loaded once into every
// expression engine after the parser, under the file name "runtime.js".
//
// Everything it uses is captured here, once, before any expression runs, and
// every global it defines is read-only: an expression from a project file can
// neither replace a runtime function nor change what the runtime calls.
(function (global) {
  "use strict";

  var defineProperty = Object.defineProperty;
  var isArray = Array.isArray;
  var getPrototypeOf = Object.getPrototypeOf;
  var objectKeys = Object.keys;
  var ProxyCtor = Proxy;
  var reflectGet = Reflect.get;
  var freeze = Object.freeze;
  var ErrorCtor = Error;
  var NumberCtor = Number;
  var StringCtor = String;
  var floor = Math.floor, round = Math.round, sqrt = Math.sqrt, abs = Math.abs;
  var min = Math.min, max = Math.max, atan2 = Math.atan2, log = Math.log, cos = Math.cos;
  var PI = Math.PI;
  var numberIsNaN = Number.isNaN;
  var parseIntFn = parseInt;
  var callOf = Function.prototype.call;
  var bindFn = Function.prototype.bind;
  function uncurry(f) { return bindFn.call(callOf, f); }
  var strSlice = uncurry(String.prototype.slice);
  var strLower = uncurry(String.prototype.toLowerCase);
  var strIndexOf = uncurry(String.prototype.indexOf);
  var acornParse = global.acorn.parse;

  // The natives, taken privately before they are locked.
  var N = {};
  var nativeNames = ["__time", "__ref", "__compId", "__layerId", "__get", "__vel", "__has", "__numKeys",
    "__keyTime", "__keyValue", "__layer", "__layerInfo", "__comp", "__compInfo", "__effect",
    "__effectParam", "__random", "__seedRandom", "__seed", "__noise", "__posterize", "__toComp",
    "__sourceRect"];
  for (var ni = 0; ni < nativeNames.length; ni++) N[nativeNames[ni]] = global[nativeNames[ni]];

  function fail(message) { return new ErrorCtor(message); }

  function defineGlobal(name, fn) {
    defineProperty(global, name, { value: fn, writable: false, enumerable: false, configurable: false });
  }
  // A read-only global getter, evaluated at every access.
  function __global(name, getter) {
    defineProperty(global, name, { get: getter, enumerable: false, configurable: false });
  }

  // ---- the rewrite ----

  var __ops = { "+": "$bm_sum", "-": "$bm_sub", "*": "$bm_mul", "/": "$bm_div" };

  function isNode(x) { return x !== null && typeof x === "object" && typeof x.type === "string"; }

  function childrenOf(node) {
    var out = [];
    var ks = objectKeys(node);
    for (var i = 0; i < ks.length; i++) {
      var k = ks[i];
      if (k === "type" || k === "start" || k === "end") continue;
      var v = node[k];
      if (isNode(v)) {
        out[out.length] = v;
      } else if (isArray(v)) {
        for (var j = 0; j < v.length; j++) if (isNode(v[j])) out[out.length] = v[j];
      }
    }
    // Insertion sort by start: lists are short and the sort stays stable.
    for (var a = 1; a < out.length; a++) {
      var item = out[a], b = a - 1;
      while (b >= 0 && out[b].start > item.start) { out[b + 1] = out[b]; b--; }
      out[b + 1] = item;
    }
    return out;
  }

  function __rewrite(source) {
    source = StringCtor(source);
    var program = acornParse(source, { ecmaVersion: "latest", sourceType: "script", allowReturnOutsideFunction: true });

    function splice(node, depth) {
      var kids = childrenOf(node);
      var out = "", pos = node.start;
      for (var i = 0; i < kids.length; i++) {
        var kid = kids[i];
        if (kid.start < pos) continue;
        out += strSlice(source, pos, kid.start) + gen(kid, depth);
        pos = kid.end;
      }
      return out + strSlice(source, pos, node.end);
    }

    function gen(node, depth) {
      switch (node.type) {
        case "BinaryExpression": {
          var op = __ops[node.operator];
          if (typeof op === "string" && (node.operator === "+" || node.operator === "-" ||
                                         node.operator === "*" || node.operator === "/")) {
            return op + "(" + gen(node.left, depth) + ", " + gen(node.right, depth) + ")";
          }
          return splice(node, depth);
        }
        case "UnaryExpression":
          if (node.operator === "-" && !(node.argument.type === "Literal" && typeof node.argument.value === "number")) {
            return "$bm_neg(" + gen(node.argument, depth) + ")";
          }
          return splice(node, depth);
        case "AssignmentExpression": {
          var o = node.operator;
          if (o.length === 2 && (o[0] === "+" || o[0] === "-" || o[0] === "*" || o[0] === "/")) {
            var target = gen(node.left, depth);
            return "(" + target + " = " + __ops[o[0]] + "(" + target + ", " + gen(node.right, depth) + "))";
          }
          return splice(node, depth);
        }
        case "ExpressionStatement":
          if (depth === 0 && typeof node.directive !== "string") {
            return "__r = (" + gen(node.expression, depth) + ");";
          }
          return splice(node, depth);
        case "FunctionDeclaration":
        case "FunctionExpression":
        case "ArrowFunctionExpression":
          return splice(node, depth + 1);
        default:
          return splice(node, depth);
      }
    }
    return gen(program, 0);
  }

  function __wrap(source) {
    return "(function(){var __r;" + __rewrite(source) + "\n;return __r;})";
  }

  // ---- values and vector arithmetic ----

  function __Prop(ref) { this.__ref = ref; }
  function isProp(x) { return x instanceof __Prop; }
  function __v(x) { return isProp(x) ? x.value : x; }

  function __result(x) {
    x = __v(x);
    if (!isArray(x)) return x;
    var out = [];
    for (var i = 0; i < x.length; i++) out[i] = +__v(x[i]);
    return out;
  }

  // Componentwise operation; a non-array is an array of one, a missing element 0.
  function __vec(a, b, f) {
    var A = isArray(a) ? a : [a], B = isArray(b) ? b : [b];
    var n = max(A.length, B.length), out = [];
    for (var i = 0; i < n; i++) out[i] = f(i < A.length ? A[i] : 0, i < B.length ? B[i] : 0);
    return out;
  }
  function plus(x, y) { return x + y; }
  function minus(x, y) { return x - y; }
  function times(x, y) { return x * y; }
  function divide(x, y) { return x / y; }

  // Multiplication and division with arrays.
  function __scale(a, b, f) {
    var i, out = [];
    if (isArray(a) && isArray(b)) {
      var n = min(a.length, b.length);
      for (i = 0; i < n; i++) out[i] = f(a[i], b[i]);
      return out;
    }
    if (isArray(a)) { for (i = 0; i < a.length; i++) out[i] = f(a[i], b); return out; }
    if (isArray(b)) { for (i = 0; i < b.length; i++) out[i] = f(a, b[i]); return out; }
    return f(a, b);
  }

  function $bm_sum(a, b) {
    a = __v(a); b = __v(b);
    if (typeof a === "string" || typeof b === "string" || (!isArray(a) && !isArray(b))) return a + b;
    return __vec(a, b, plus);
  }
  function $bm_sub(a, b) {
    a = __v(a); b = __v(b);
    if (!isArray(a) && !isArray(b)) return a - b;
    return __vec(a, b, minus);
  }
  function $bm_mul(a, b) { return __scale(__v(a), __v(b), times); }
  function $bm_div(a, b) { return __scale(__v(a), __v(b), divide); }
  function $bm_neg(a) {
    a = __v(a);
    if (!isArray(a)) return -a;
    var out = [];
    for (var i = 0; i < a.length; i++) out[i] = -a[i];
    return out;
  }

  function dot(a, b) {
    a = __v(a); b = __v(b);
    if (!isArray(a) || !isArray(b)) return 0;
    var s = 0, n = min(a.length, b.length);
    for (var i = 0; i < n; i++) s += a[i] * b[i];
    return s;
  }
  function cross(a, b) {
    a = __v(a); b = __v(b);
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  }
  function length(a, b) {
    a = __v(a);
    if (b !== undefined) a = $bm_sub(a, b);
    if (!isArray(a)) return abs(a);
    var s = 0;
    for (var i = 0; i < a.length; i++) s += a[i] * a[i];
    return sqrt(s);
  }
  function normalize(a) {
    a = __v(a);
    var l = length(a);
    return l > 0 ? $bm_div(a, l) : a;
  }
  function clamp(v, lo, hi) {
    v = __v(v); lo = __v(lo); hi = __v(hi);
    if (!isArray(v)) {
      var l = isArray(lo) ? lo[0] : lo, h = isArray(hi) ? hi[0] : hi;
      return min(max(v, l), h);
    }
    var out = [];
    for (var i = 0; i < v.length; i++) {
      out[i] = min(max(v[i], isArray(lo) ? lo[i] : lo), isArray(hi) ? hi[i] : hi);
    }
    return out;
  }
  function degreesToRadians(d) { return d * PI / 180; }
  function radiansToDegrees(r) { return r * 180 / PI; }
  function lookAt(from, to) {
    var d = normalize($bm_sub(to, from));
    var d2 = d[2] || 0;
    return [radiansToDegrees(atan2(-d[1], sqrt(d[0] * d[0] + d2 * d2))), radiansToDegrees(atan2(d[0], d2)), 0];
  }

  // ---- interpolation ----

  function __interp(args, shape) {
    var t, tMin = 0, tMax = 1, v1, v2;
    if (args.length >= 5) {
      t = args[0]; tMin = args[1]; tMax = args[2]; v1 = args[3]; v2 = args[4];
    } else {
      t = args[0]; v1 = args[1]; v2 = args[2];
    }
    t = __v(t); v1 = __v(v1); v2 = __v(v2);
    var u;
    if (tMax === tMin) u = t >= tMax ? 1 : 0;
    else u = (t - tMin) / (tMax - tMin);
    u = min(max(u, 0), 1);
    u = shape(u);
    return $bm_sum(v1, $bm_mul($bm_sub(v2, v1), u));
  }
  function linear() { return __interp(arguments, function (u) { return u; }); }
  function ease() { return __interp(arguments, function (u) { return u * u * (3 - 2 * u); }); }
  function easeIn() { return __interp(arguments, function (u) { return 2 * u * u - u * u * u; }); }
  function easeOut() { return __interp(arguments, function (u) { return u + u * u - u * u * u; }); }

  // ---- random numbers and noise ----

  function uniformDraw() { return N.__random(); }
  function gaussDraw() {
    var u = max(N.__random(), 1e-12), w = N.__random();
    var g = sqrt(-2 * log(u)) * cos(2 * PI * w) / 3;
    g = min(max(g, -1), 1);
    return g * 0.5 + 0.5;
  }
  function __rnd(args, draw) {
    if (args.length === 0) return draw();
    var lo, hi;
    if (args.length === 1) {
      hi = __v(args[0]);
      if (isArray(hi)) { lo = []; for (var z = 0; z < hi.length; z++) lo[z] = 0; } else lo = 0;
    } else {
      lo = __v(args[0]); hi = __v(args[1]);
    }
    if (isArray(lo) || isArray(hi)) {
      var n = max(isArray(lo) ? lo.length : 0, isArray(hi) ? hi.length : 0), out = [];
      for (var i = 0; i < n; i++) {
        var l = isArray(lo) ? (lo[i] || 0) : lo, h = isArray(hi) ? (hi[i] || 0) : hi;
        out[i] = l + (h - l) * draw();
      }
      return out;
    }
    return lo + (hi - lo) * draw();
  }
  function random() { return __rnd(arguments, uniformDraw); }
  function gaussRandom() { return __rnd(arguments, gaussDraw); }
  function seedRandom(seed, timeless) {
    var n = NumberCtor(__v(seed));
    if (numberIsNaN(n) || n === 0) n = 0;
    N.__seedRandom(n, !!timeless);
  }
  function noise(p) {
    p = __v(p);
    if (isArray(p)) return N.__noise(p[0] || 0, p[1] || 0, p[2] || 0);
    return N.__noise(p, 0, 0);
  }

  // ---- properties, keyframes, wiggle, smooth and the loops ----

  function __refOf(c, l, e, key) { return c + ":" + l + ":" + e + ":" + key; }
  function now() { return N.__time(); }
  function valueAt(ref, t) { return N.__get(ref, +t); }
  function velocityAt(ref, t) { return N.__vel(ref, +t); }
  function keyTimeOf(ref, i) { return N.__keyTime(ref, i); }

  function __keyObj(ref, i) {
    var n = N.__numKeys(ref);
    if (!(i >= 1 && i <= n)) throw fail("Invalid key index " + i + " (the property has " + n + " keyframes)");
    return { time: N.__keyTime(ref, i), value: N.__keyValue(ref, i), index: i };
  }
  function nearestKeyOf(ref, t) {
    var n = N.__numKeys(ref);
    if (!(n > 0)) throw fail("The property has no keyframes");
    var best = 1, bestDist = abs(N.__keyTime(ref, 1) - t);
    for (var i = 2; i <= n; i++) {
      var d = abs(N.__keyTime(ref, i) - t);
      if (d < bestDist) { best = i; bestDist = d; }
    }
    return __keyObj(ref, best);
  }

  function wiggleOffset(t, freq, octaves, ampMult, s, k) {
    var sum = 0, amplitude = 1, frequency = freq;
    for (var o = 0; o < octaves; o++) {
      sum += amplitude * N.__noise(t * frequency + k * 101.7, s + k * 13.1, o * 7.3);
      amplitude *= ampMult;
      frequency *= 2;
    }
    return sum;
  }
  function wiggleOf(ref, freq, amp, octaves, ampMult, t) {
    if (octaves === undefined) octaves = 1;
    if (ampMult === undefined) ampMult = 0.5;
    if (t === undefined) t = now();
    freq = +__v(freq); amp = __v(amp);
    var octs = max(1, floor(octaves));
    var v = valueAt(ref, t), s = N.__seed();
    if (!isArray(v)) return v + wiggleOffset(t, freq, octs, ampMult, s, 0) * (isArray(amp) ? amp[0] : amp);
    var out = [];
    for (var i = 0; i < v.length; i++) {
      var a = isArray(amp) ? (i < amp.length ? amp[i] : 0) : amp;
      out[i] = v[i] + wiggleOffset(t, freq, octs, ampMult, s, i) * a;
    }
    return out;
  }
  function temporalWiggleOf(ref, freq, amp, octaves, ampMult, t) {
    if (octaves === undefined) octaves = 1;
    if (ampMult === undefined) ampMult = 0.5;
    if (t === undefined) t = now();
    freq = +__v(freq); amp = __v(amp);
    if (isArray(amp)) amp = amp[0];
    var octs = max(1, floor(octaves)), s2 = 0, amplitude = 1, frequency = freq;
    for (var o = 0; o < octs; o++) {
      s2 += amplitude * N.__noise(t * frequency, N.__seed(), o * 7.3);
      amplitude *= ampMult;
      frequency *= 2;
    }
    return valueAt(ref, t + s2 * amp);
  }
  function smoothOf(ref, width, samples, t) {
    if (width === undefined) width = 0.2;
    if (samples === undefined) samples = 5;
    if (t === undefined) t = now();
    samples = max(1, floor(samples));
    if (samples === 1) return valueAt(ref, t);
    var acc = 0;
    for (var i = 0; i < samples; i++) acc = $bm_sum(acc, valueAt(ref, t - width / 2 + width * i / (samples - 1)));
    return $bm_div(acc, samples);
  }

  function __loop(ref, out, type, count, byDuration) {
    type = strLower(StringCtor(type === undefined ? "cycle" : type));
    count = +count;
    if (!(count === count)) count = 0;
    var t = now(), n = N.__numKeys(ref);
    if (n < 2) return valueAt(ref, t);
    var first = keyTimeOf(ref, 1), last = keyTimeOf(ref, n), a, b;
    if (out) {
      b = last;
      if (byDuration && count > 0) a = max(last - count, first);
      else if (!byDuration && count > 0 && count < n) a = keyTimeOf(ref, n - count);
      else a = first;
      if (t <= b) return valueAt(ref, t);
    } else {
      a = first;
      if (byDuration && count > 0) b = min(first + count, last);
      else if (!byDuration && count > 0 && count < n) b = keyTimeOf(ref, 1 + count);
      else b = last;
      if (t >= a) return valueAt(ref, t);
    }
    var period = b - a;
    if (!(period > 0)) return valueAt(ref, t);
    if (type === "continue") {
      var e = out ? b : a;
      var vel = velocityAt(ref, out ? e - 0.001 : e + 0.001);
      return $bm_sum(valueAt(ref, e), $bm_mul(vel, t - e));
    }
    var r = out ? t - a : t - b;
    var cycles = floor(r / period), phase = r - cycles * period;
    if (type === "pingpong") {
      return cycles % 2 === 0 ? valueAt(ref, a + phase) : valueAt(ref, a + period - phase);
    }
    if (type === "offset") {
      var delta = $bm_sub(valueAt(ref, b), valueAt(ref, a));
      return $bm_sum(valueAt(ref, a + phase), $bm_mul(delta, out ? cycles : cycles + 1));
    }
    return valueAt(ref, a + phase);
  }

  var propProto = __Prop.prototype;
  function getter(obj, name, fn) { defineProperty(obj, name, { get: fn, enumerable: false, configurable: false }); }
  function method(obj, name, fn) { defineProperty(obj, name, { value: fn, writable: false, enumerable: false, configurable: false }); }
  getter(propProto, "value", function () { return valueAt(this.__ref, now()); });
  getter(propProto, "velocity", function () { return velocityAt(this.__ref, now()); });
  getter(propProto, "speed", function () { return length(velocityAt(this.__ref, now())); });
  getter(propProto, "numKeys", function () { return N.__numKeys(this.__ref); });
  method(propProto, "valueAtTime", function (t) { return valueAt(this.__ref, t); });
  method(propProto, "velocityAtTime", function (t) { return velocityAt(this.__ref, t); });
  method(propProto, "speedAtTime", function (t) { return length(velocityAt(this.__ref, t)); });
  method(propProto, "key", function (i) { return __keyObj(this.__ref, i); });
  method(propProto, "nearestKey", function (t) { return nearestKeyOf(this.__ref, t); });
  method(propProto, "valueOf", function () { return this.value; });
  method(propProto, "toString", function () { return StringCtor(this.value); });
  method(propProto, "wiggle", function (f, a, o, m, t) { return wiggleOf(this.__ref, f, a, o, m, t); });
  method(propProto, "temporalWiggle", function (f, a, o, m, t) { return temporalWiggleOf(this.__ref, f, a, o, m, t); });
  method(propProto, "smooth", function (w, s, t) { return smoothOf(this.__ref, w, s, t); });
  method(propProto, "loopOut", function (type, n) { return __loop(this.__ref, true, type, n, false); });
  method(propProto, "loopIn", function (type, n) { return __loop(this.__ref, false, type, n, false); });
  method(propProto, "loopOutDuration", function (type, d) { return __loop(this.__ref, true, type, d, true); });
  method(propProto, "loopInDuration", function (type, d) { return __loop(this.__ref, false, type, d, true); });

  // Element access and length on a property object read its value.
  function numericKey(key) {
    return typeof key === "string" && key !== "" && !numberIsNaN(NumberCtor(key));
  }
  var propHandler = {
    get: function (target, key, receiver) {
      if (numericKey(key)) {
        var v = valueAt(target.__ref, now());
        return isArray(v) ? v[key] : undefined;
      }
      if (key === "length") {
        var w = valueAt(target.__ref, now());
        return isArray(w) ? w.length : undefined;
      }
      return reflectGet(target, key, receiver);
    }
  };
  function __prop(ref) { return new ProxyCtor(new __Prop(ref), propHandler); }

  // ---- layers, transforms and compositions ----

  var __transformNames = {
    anchorPoint: "transform.anchorPoint", position: "transform.position", scale: "transform.scale",
    rotation: "transform.rotation", zRotation: "transform.rotation", opacity: "transform.opacity",
    xRotation: "transform.rotationX", yRotation: "transform.rotationY", zPosition: "transform.positionZ",
    pointOfInterest: "transform.pointOfInterest"
  };
  var transformList = objectKeys(__transformNames);

  function __Layer(c, l) { this.__c = c; this.__l = l; }
  function __Transform(layer) { this.__layer = layer; }
  function __Comp(c) { this.__c = c; }

  var layerProto = __Layer.prototype;
  function info(layer) { return N.__layerInfo(layer.__c, layer.__l); }
  var infoNames = ["name", "index", "inPoint", "outPoint", "startTime", "width", "height", "enabled"];
  for (var ii = 0; ii < infoNames.length; ii++) {
    (function (field) { getter(layerProto, field, function () { return info(this)[field]; }); })(infoNames[ii]);
  }
  getter(layerProto, "hasParent", function () { return info(this).parent !== 0; });
  getter(layerProto, "parent", function () {
    var p = info(this).parent;
    if (p === 0) throw fail("Layer has no parent");
    return new __Layer(this.__c, p);
  });
  getter(layerProto, "active", function () {
    var i = info(this), t = now();
    return i.enabled && t >= i.inPoint && t < i.outPoint;
  });
  getter(layerProto, "transform", function () { return new __Transform(this); });
  getter(layerProto, "text", function () {
    var ref = __refOf(this.__c, this.__l, 0, "text.source");
    if (!N.__has(ref)) throw fail("Layer is not a text layer");
    return { sourceText: __prop(ref) };
  });
  getter(layerProto, "audioLevels", function () { return __prop(__refOf(this.__c, this.__l, 0, "audio.levels")); });
  method(layerProto, "effect", function (nameOrIndex) {
    var c = this.__c, l = this.__l, e = N.__effect(c, l, nameOrIndex);
    if (e === 0) throw fail("Effect named '" + nameOrIndex + "' is missing or does not exist");
    return function (param) {
      var m = N.__effectParam(c, l, e, param);
      if (m === "") throw fail("Effect parameter '" + param + "' doesn't exist");
      return __prop(__refOf(c, l, e, m));
    };
  });
  function toCompOf(layer, point, t, inverse) {
    if (t === undefined) t = now();
    return N.__toComp(layer.__c, layer.__l, __v(point), t, inverse);
  }
  method(layerProto, "toComp", function (p, t) { return toCompOf(this, p, t, false); });
  method(layerProto, "fromComp", function (p, t) { return toCompOf(this, p, t, true); });
  method(layerProto, "toWorld", function (p, t) { return toCompOf(this, p, t, false); });
  method(layerProto, "fromWorld", function (p, t) { return toCompOf(this, p, t, true); });
  method(layerProto, "sourceRectAtTime", function (t) {
    return N.__sourceRect(this.__c, this.__l, t === undefined ? now() : t);
  });
  method(layerProto, "content", function () { throw fail("content() is not supported yet"); });

  var transformProto = __Transform.prototype;
  for (var ti = 0; ti < transformList.length; ti++) {
    (function (name) {
      var key = __transformNames[name];
      getter(transformProto, name, function () {
        var ref = __refOf(this.__layer.__c, this.__layer.__l, 0, key);
        if (!N.__has(ref)) throw fail("Property '" + name + "' doesn't exist on this layer");
        return __prop(ref);
      });
      getter(layerProto, name, function () { return new __Transform(this)[name]; });
    })(transformList[ti]);
  }

  var compProto = __Comp.prototype;
  var compNames = ["name", "width", "height", "duration", "frameDuration", "numLayers", "bgColor"];
  for (var ci = 0; ci < compNames.length; ci++) {
    (function (field) { getter(compProto, field, function () { return N.__compInfo(this.__c)[field]; }); })(compNames[ci]);
  }
  getter(compProto, "pixelAspect", function () { return 1; });
  getter(compProto, "displayStartTime", function () { return 0; });
  method(compProto, "layer", function (nameOrIndex) {
    if (nameOrIndex instanceof __Layer) return nameOrIndex;
    var l = N.__layer(this.__c, nameOrIndex);
    if (l === 0) {
      if (typeof nameOrIndex === "number") throw fail("Layer index " + nameOrIndex + " out of range");
      throw fail("Layer named '" + nameOrIndex + "' is missing");
    }
    return new __Layer(this.__c, l);
  });

  function comp(name) {
    var c = N.__comp(StringCtor(name));
    if (c === 0) throw fail("Comp named '" + name + "' is missing");
    return new __Comp(c);
  }

  // ---- time conversion ----

  function thisCompNow() { return new __Comp(N.__compId()); }
  function timeToFrames(t, fps, isDuration) {
    if (t === undefined) t = now() + thisCompNow().displayStartTime;
    if (fps === undefined) fps = 1 / thisCompNow().frameDuration;
    return isDuration ? round(t * fps) : floor(t * fps + 1e-6);
  }
  function framesToTime(frames, fps) {
    if (fps === undefined) fps = 1 / thisCompNow().frameDuration;
    return frames / fps;
  }
  function two(n) { return n < 10 ? "0" + n : "" + n; }
  function timeToTimecode(t, fps, isDuration) {
    if (t === undefined) t = now();
    if (fps === undefined) fps = round(1 / thisCompNow().frameDuration);
    var f = timeToFrames(t, fps, isDuration);
    var sign = f < 0 ? "-" : "";
    f = abs(f);
    var s = floor(f / fps);
    return sign + two(floor(s / 3600)) + ":" + two(floor(s / 60) % 60) + ":" + two(s % 60) + ":" + two(f % fps);
  }
  function posterizeTime(fps) {
    var r = NumberCtor(fps);
    N.__posterize(numberIsNaN(r) ? 0 : r);
  }

  // ---- colour ----

  function rgbToHsl(c) {
    c = __v(c);
    var r = c[0], g = c[1], b = c[2], a = c.length > 3 ? c[3] : 1;
    var hi = max(r, g, b), lo = min(r, g, b), l = (hi + lo) / 2, h = 0, s = 0;
    if (hi !== lo) {
      var d = hi - lo;
      s = l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
      if (hi === r) h = (g - b) / d + (g < b ? 6 : 0);
      else if (hi === g) h = (b - r) / d + 2;
      else h = (r - g) / d + 4;
      h /= 6;
    }
    return [h, s, l, a];
  }
  function hueChannel(p, q, t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  }
  function hslToRgb(c) {
    c = __v(c);
    var h = c[0], s = c[1], l = c[2], a = c.length > 3 ? c[3] : 1;
    if (s === 0) return [l, l, l, a];
    var q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    return [hueChannel(p, q, h + 1 / 3), hueChannel(p, q, h), hueChannel(p, q, h - 1 / 3), a];
  }
  function hexToRgb(hex) {
    var s = StringCtor(hex);
    if (strSlice(s, 0, 1) === "#") s = strSlice(s, 1);
    else if (strLower(strSlice(s, 0, 2)) === "0x") s = strSlice(s, 2);
    var n = parseIntFn(s, 16);
    if (s.length === 8) {
      return [(n >>> 16 & 255) / 255, (n >>> 8 & 255) / 255, (n & 255) / 255, (n >>> 24 & 255) / 255];
    }
    return [(n >>> 16 & 255) / 255, (n >>> 8 & 255) / 255, (n & 255) / 255, 1];
  }

  // ---- the globals ----

  function thisProp() { return __prop(N.__ref()); }
  function thisLayerNow() { return new __Layer(N.__compId(), N.__layerId()); }

  __global("time", now);
  __global("value", function () { return valueAt(N.__ref(), now()); });
  __global("thisProperty", thisProp);
  __global("thisLayer", thisLayerNow);
  __global("thisComp", thisCompNow);
  __global("velocity", function () { return velocityAt(N.__ref(), now()); });
  __global("speed", function () { return length(velocityAt(N.__ref(), now())); });
  __global("numKeys", function () { return N.__numKeys(N.__ref()); });
  var layerGlobals = ["index", "inPoint", "outPoint", "startTime", "width", "height", "hasParent", "parent",
    "transform", "text", "audioLevels", "anchorPoint", "position", "scale", "rotation", "opacity", "xRotation",
    "yRotation", "zRotation", "zPosition", "pointOfInterest", "name"];
  for (var gi = 0; gi < layerGlobals.length; gi++) {
    (function (field) { __global(field, function () { return thisLayerNow()[field]; }); })(layerGlobals[gi]);
  }
  __global("colorDepth", function () { return 32; });

  var functions = {
    key: function (i) { return __keyObj(N.__ref(), i); },
    nearestKey: function (t) { return nearestKeyOf(N.__ref(), t); },
    valueAtTime: function (t) { return valueAt(N.__ref(), t); },
    velocityAtTime: function (t) { return velocityAt(N.__ref(), t); },
    speedAtTime: function (t) { return length(velocityAt(N.__ref(), t)); },
    wiggle: function (f, a, o, m, t) { return wiggleOf(N.__ref(), f, a, o, m, t); },
    temporalWiggle: function (f, a, o, m, t) { return temporalWiggleOf(N.__ref(), f, a, o, m, t); },
    smooth: function (w, s, t) { return smoothOf(N.__ref(), w, s, t); },
    loopOut: function (type, n) { return __loop(N.__ref(), true, type, n, false); },
    loopIn: function (type, n) { return __loop(N.__ref(), false, type, n, false); },
    loopOutDuration: function (type, d) { return __loop(N.__ref(), true, type, d, true); },
    loopInDuration: function (type, d) { return __loop(N.__ref(), false, type, d, true); },
    effect: function (x) { return thisLayerNow().effect(x); },
    toComp: function (p, t) { return toCompOf(thisLayerNow(), p, t, false); },
    fromComp: function (p, t) { return toCompOf(thisLayerNow(), p, t, true); },
    toWorld: function (p, t) { return toCompOf(thisLayerNow(), p, t, false); },
    fromWorld: function (p, t) { return toCompOf(thisLayerNow(), p, t, true); },
    sourceRectAtTime: function (t) { return thisLayerNow().sourceRectAtTime(t); },
    comp: comp, add: $bm_sum, sub: $bm_sub, mul: $bm_mul, div: $bm_div, dot: dot, cross: cross,
    length: length, normalize: normalize, clamp: clamp, degreesToRadians: degreesToRadians,
    radiansToDegrees: radiansToDegrees, lookAt: lookAt, linear: linear, ease: ease, easeIn: easeIn,
    easeOut: easeOut, random: random, gaussRandom: gaussRandom, seedRandom: seedRandom, noise: noise,
    timeToFrames: timeToFrames, framesToTime: framesToTime, timeToTimecode: timeToTimecode,
    timeToCurrentFormat: timeToTimecode, posterizeTime: posterizeTime, rgbToHsl: rgbToHsl,
    hslToRgb: hslToRgb, hexToRgb: hexToRgb,
    $bm_sum: $bm_sum, $bm_sub: $bm_sub, $bm_mul: $bm_mul, $bm_div: $bm_div, $bm_neg: $bm_neg,
    __wrap: __wrap, __rewrite: __rewrite, __result: __result, __v: __v, __vec: __vec, __scale: __scale,
    __interp: __interp, __rnd: __rnd, __keyObj: __keyObj, __loop: __loop, __refOf: __refOf,
    __global: __global, __prop: __prop, __Prop: __Prop, __Layer: __Layer, __Comp: __Comp,
    __Transform: __Transform
  };
  var fnames = objectKeys(functions);
  for (var fi = 0; fi < fnames.length; fi++) defineGlobal(fnames[fi], functions[fnames[fi]]);
  defineGlobal("__ops", __ops);
  defineGlobal("__transformNames", __transformNames);
  // The natives and the parser stay callable but can no longer be replaced.
  for (var nj = 0; nj < nativeNames.length; nj++) defineGlobal(nativeNames[nj], N[nativeNames[nj]]);
  defineGlobal("acorn", global.acorn);
  // The runtime's own objects and the parser's, so that no expression can
  // change how later ones are rewritten or what their objects do.
  // Runs before any expression, so the set's own methods are still the
  // built-in ones.
  var seen = new Set();
  function deepFreeze(o) {
    if (o === null || (typeof o !== "object" && typeof o !== "function")) return;
    // Regular expressions keep a writable lastIndex that the parser moves.
    if (o instanceof RegExp) return;
    if (seen.has(o)) return;
    seen.add(o);
    freeze(o);
    var ks = Object.getOwnPropertyNames(o);
    for (var k = 0; k < ks.length; k++) {
      var d = Object.getOwnPropertyDescriptor(o, ks[k]);
      if (d && "value" in d) deepFreeze(d.value);
    }
  }
  deepFreeze(__ops);
  deepFreeze(__transformNames);
  deepFreeze(propHandler);
  deepFreeze(functions);
  deepFreeze(global.acorn);

  // The standard built-ins the parser and this runtime rely on: their
  // prototypes and constructors are frozen and their global names fixed, so
  // that replacing, say, String.prototype.charCodeAt cannot break the rewrite
  // of every later expression.
  //
  // A frozen method on a prototype would also stop ordinary objects from
  // getting their own method of that name (o.toString = … would do nothing),
  // so the names that expressions commonly give their own objects become
  // accessors whose setter adds the property to the object assigned to.
  var getOwnDescriptor = Object.getOwnPropertyDescriptor;
  function tame(proto, name) {
    var d = getOwnDescriptor(proto, name);
    if (!d || !("value" in d) || !d.configurable) return;
    var original = d.value;
    var get = function () { return original; };
    var set = function (v) {
      if (this === proto) throw new TypeError("'" + name + "' is read-only");
      if (this === null || (typeof this !== "object" && typeof this !== "function")) return;
      defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true });
    };
    freeze(get);
    freeze(set);
    defineProperty(proto, name, { get: get, set: set, enumerable: d.enumerable, configurable: false });
  }
  var tameList = [
    [Object.prototype, ["constructor", "toString", "valueOf", "toLocaleString", "hasOwnProperty"]],
    [Function.prototype, ["constructor", "toString"]],
    [Array.prototype, ["constructor", "toString"]],
    [Error.prototype, ["constructor", "name", "message", "toString"]],
    [EvalError.prototype, ["constructor", "name", "message"]],
    [RangeError.prototype, ["constructor", "name", "message"]],
    [ReferenceError.prototype, ["constructor", "name", "message"]],
    [SyntaxError.prototype, ["constructor", "name", "message"]],
    [TypeError.prototype, ["constructor", "name", "message"]],
    [URIError.prototype, ["constructor", "name", "message"]]
  ];
  for (var ti2 = 0; ti2 < tameList.length; ti2++) {
    for (var tn = 0; tn < tameList[ti2][1].length; tn++) tame(tameList[ti2][0], tameList[ti2][1][tn]);
  }

  var standard = Object.getOwnPropertyNames(global);
  for (var si = 0; si < standard.length; si++) {
    var gname = standard[si];
    var gd = Object.getOwnPropertyDescriptor(global, gname);
    if (!gd || !("value" in gd)) continue;
    var gv = gd.value;
    if (gv !== null && (typeof gv === "object" || typeof gv === "function") && gv !== global) {
      freeze(gv);
      if (gv.prototype !== null && typeof gv.prototype === "object") freeze(gv.prototype);
    }
    if (gd.configurable || gd.writable) {
      defineProperty(global, gname, { value: gv, writable: false, enumerable: gd.enumerable, configurable: false });
    }
  }
  var iterators = [[][Symbol.iterator](), ""[Symbol.iterator](), new Map()[Symbol.iterator](), new Set()[Symbol.iterator]()];
  for (var it = 0; it < iterators.length; it++) {
    var ip = getPrototypeOf(iterators[it]);
    freeze(ip);
    freeze(getPrototypeOf(ip));
  }
  freeze(getPrototypeOf(Int8Array.prototype));
  freeze(getPrototypeOf(Int8Array));
  freeze(getPrototypeOf(function* () {}));
  freeze(getPrototypeOf(async function () {}));
})(globalThis);
