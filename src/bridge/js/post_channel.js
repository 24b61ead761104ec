// The post channel: window.ipc.postMessage(text) posts a string to the
// native side as it is. Texts go to the relay of the bridge's own script
// world (relay.js) through events on the document; until the relay has run
// (the two worlds' scripts run in no fixed order) they wait here, in order.
(function () {
  "use strict";
  if (!(location.protocol + "//" + location.host === "@BQ_INTERNAL_ORIGIN@")) return;
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const Event = CustomEvent;
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const target = document;
  // Null-prototype records: nothing the page puts on Object.prototype or
  // Array.prototype runs when they are filled or read.
  const waiting = { __proto__: null };
  let head = 0;
  let tail = 0;

  // True when the relay took the text.
  function handOver(type, text) {
    return !dispatch(target, new Event(type, { __proto__: null, detail: text, cancelable: true }));
  }

  function relay(type, text) {
    if (head === tail && handOver(type, text)) return;
    waiting[tail++] = { __proto__: null, type: type, text: text };
  }

  listen(target, "bq-bridge-ready", function () {
    while (head < tail && handOver(waiting[head].type, waiting[head].text)) {
      delete waiting[head++];
    }
  });

  // Hands a message's JSON text to the relay, which adds the invoke key.
  // Any script of the page may call it; that gives it nothing that
  // __HOST__.invoke does not.
  defineProperty(window, "__BQ_RELAY__", {
    __proto__: null,
    value: freeze(function (text) {
      relay("bq-bridge-sign", text);
    }),
  });

  defineProperty(window, "ipc", {
    __proto__: null,
    value: freeze({
      postMessage: function (message) {
        relay("bq-bridge-post", "" + message);
      },
    }),
  });
})();
