// The post function: writes a message object as JSON text, every Map as a
// plain object of its entries, and hands the text to the relay, which signs
// it with the invoke key and posts it.
//
// The text is checked against what the native side accepts, so that a call
// it would drop without an answer is rejected here instead, with a plain
// string that says why: at most 512 levels of nesting (the message object is
// the first), at most 10 000 keys in one object (the message's own keys and
// the key member that the relay adds included), and no lone surrogate in a
// string, which has no UTF-8 form.
//
// Every built-in used here is a copy taken now, before any script of the
// page has run, so that nothing the page replaces later runs in the middle
// of the bridge's work.
(function () {
  "use strict";
  if (!(location.protocol + "//" + location.host === "@BQ_INTERNAL_ORIGIN@")) return;
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const stringify = JSON.stringify;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const keys = Object.keys;
  const isArray = Array.isArray;
  const mapSize = uncurry(Object.getOwnPropertyDescriptor(Map.prototype, "size").get);
  const mapForEach = uncurry(Map.prototype.forEach);
  const DepthTable = WeakMap;
  const depthOf = uncurry(WeakMap.prototype.get);
  const setDepth = uncurry(WeakMap.prototype.set);
  const charCodeAt = uncurry(String.prototype.charCodeAt);
  const relay = window.__BQ_RELAY__;

  const kMaxDepth = 512;
  const kMaxKeys = 10000;
  const kTooDeep = "the call cannot be sent: its message nests deeper than 512 levels";
  const kTooManyKeys = "the call cannot be sent: an object in it has more than 10000 keys";
  const kLoneSurrogate =
    "the call cannot be sent: a string in it holds a lone surrogate, which is not valid Unicode";

  function hasLoneSurrogate(text) {
    for (let i = 0; i < text.length; i++) {
      const unit = charCodeAt(text, i);
      if (unit >= 0xdc00 && unit <= 0xdfff) return true;
      if (unit >= 0xd800 && unit <= 0xdbff) {
        const next = i + 1 < text.length ? charCodeAt(text, i + 1) : 0;
        if (!(next >= 0xdc00 && next <= 0xdfff)) return true;
        i++;
      }
    }
    return false;
  }

  // Brand check: only a real Map has the size getter's internal slot.
  function isMap(value) {
    try {
      mapSize(value);
      return true;
    } catch (error) {
      return false;
    }
  }

  function entriesObject(map) {
    const object = { __proto__: null };
    mapForEach(map, function (value, key) {
      defineProperty(object, key, {
        __proto__: null,
        value: value,
        writable: true,
        enumerable: true,
        configurable: true,
      });
    });
    return object;
  }

  function jsonText(message) {
    const depths = new DepthTable();
    return stringify(message, function (key, value) {
      if (hasLoneSurrogate(key)) throw kLoneSurrogate;
      if (typeof value === "string") {
        if (hasLoneSurrogate(value)) throw kLoneSurrogate;
        return value;
      }
      if (value === null || typeof value !== "object") return value;
      // The holder's depth; the wrapper around the message has none.
      const depth = (depthOf(depths, this) || 0) + 1;
      if (depth > kMaxDepth) throw kTooDeep;
      if (isMap(value)) value = entriesObject(value);
      if (!isArray(value) && keys(value).length > (depth === 1 ? kMaxKeys - 1 : kMaxKeys)) {
        throw kTooManyKeys;
      }
      setDepth(depths, value, depth);
      return value;
    });
  }

  defineProperty(window, "__BQ_POST__", {
    __proto__: null,
    value: freeze(function (message) {
      relay(jsonText(message));
    }),
  });
})();
