// The main bridge script, run in every top-level document of the internal
// origin before the page's own scripts. It defines __HOST__ and hands each
// call, as a message object, to the post function; the invoke key is added
// later, in the bridge's own script world (relay.js), and never exists here.
//
// Every built-in used here is a copy taken now, before any script of the
// page has run, and messages are built on null-prototype objects: a page
// that replaces built-ins or adds to Object.prototype later changes nothing
// in how a call is made.
(function () {
  "use strict";
  if (!(location.protocol + "//" + location.host === "@BQ_INTERNAL_ORIGIN@")) return;
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const keys = Object.keys;
  const hasOwn = uncurry(Object.prototype.hasOwnProperty);
  const PromiseType = Promise;
  const then = uncurry(Promise.prototype.then);
  const resolved = PromiseType.resolve.bind(PromiseType);
  const getRandomValues = crypto.getRandomValues.bind(crypto);
  const Uint32 = Uint32Array;
  const Bytes = Uint8Array;
  const ByteBuffer = ArrayBuffer;
  const arrayFrom = Array.from;
  const encodeText = uncurry(TextEncoder.prototype.encode);
  const textEncoder = new TextEncoder();
  const startsWith = uncurry(String.prototype.startsWith);
  const Registry = Map;
  const registryGet = uncurry(Map.prototype.get);
  const registrySet = uncurry(Map.prototype.set);
  const registryHas = uncurry(Map.prototype.has);
  const registryDelete = uncurry(Map.prototype.delete);
  const registryValues = uncurry(Map.prototype.forEach);
  const querySelector = uncurry(Document.prototype.querySelector);
  const addListener = uncurry(EventTarget.prototype.addEventListener);
  const preventDefault = uncurry(Event.prototype.preventDefault);
  const post = window.__BQ_POST__;

  // The console as it is at the time: what the page does with its own
  // diagnostics is its business, and no secret passes here.
  function logError(error) {
    console.error(error);
  }

  function field(value) {
    return { __proto__: null, value: value, writable: true, enumerable: true, configurable: true };
  }

  // The message sender: hands a message to the post function, which writes
  // it as JSON text for the relay to sign and post.
  defineProperty(window, "__BQ_SEND__", {
    __proto__: null,
    value: freeze(function (message) {
      post(message);
    }),
  });
  const send = window.__BQ_SEND__;

  function drawCallbackId() {
    let id;
    do {
      id = getRandomValues(new Uint32(1))[0];
    } while (hasOwn(window, "_" + id));
    return id;
  }

  // A one-shot callback that the native side calls as window["_" + id].
  function defineCallback(id, callback) {
    defineProperty(window, "_" + id, {
      __proto__: null,
      value: callback,
      writable: false,
      configurable: true,
      enumerable: false,
    });
  }

  // The message's own keys: an argument of one of these names would replace
  // a control key, make the message unreadable to the native side (no
  // answer ever) or address another call's callbacks.
  const controlKeys = freeze({
    __proto__: null,
    cmd: true,
    callback: true,
    error: true,
    __hostModule: true,
    __HOST_INVOKE_KEY__: true,
  });

  // Why a call with these argument names cannot be made, or undefined when
  // it can.
  function refusal(command, names) {
    if (typeof command !== "string") {
      return "the call cannot be sent: its command must be a string, not " +
        (command === null ? "null" : typeof command);
    }
    for (let i = 0; i < names.length; i++) {
      if (controlKeys[names[i]] === true) {
        return "the call cannot be sent: `" + names[i] +
          "` is one of the message's own keys and cannot be an argument";
      }
    }
    return undefined;
  }

  // Posts one call: the control keys, the service (for the built-in
  // requests alone), then the arguments. The promise settles with the
  // native reply: fulfilled with the success value, rejected with the
  // failure value (for the application's commands a plain string).
  function call(command, args, names, service) {
    return new PromiseType(function (resolve, reject) {
      const successId = drawCallbackId();
      defineCallback(successId, function (value) {
        delete window["_" + successId];
        resolve(value);
        delete window["_" + failureId];
      });
      const failureId = drawCallbackId();
      defineCallback(failureId, function (value) {
        delete window["_" + failureId];
        reject(value);
        delete window["_" + successId];
      });
      try {
        const message = { __proto__: null, cmd: command, callback: successId, error: failureId };
        if (service !== undefined) defineProperty(message, "__hostModule", field(service));
        // Defining (rather than assigning) keeps a "__proto__" argument an
        // ordinary key.
        for (let i = 0; i < names.length; i++) {
          defineProperty(message, names[i], field(args[names[i]]));
        }
        send(message);
      } catch (error) {
        // Nothing was posted: no reply will come.
        delete window["_" + successId];
        delete window["_" + failureId];
        reject(error);
      }
    });
  }

  // Calls a native command. A call that could not be answered is refused
  // at once, before anything is posted. The argument names are read once,
  // so what is checked is what is posted.
  function invoke(command, args) {
    if (args === undefined) args = {};
    let names;
    let problem;
    try {
      names = keys(args);
      problem = refusal(command, names);
    } catch (error) {
      problem = "the call cannot be sent: its arguments must be an object";
    }
    if (problem !== undefined) {
      return new PromiseType(function (resolve, reject) {
        reject(problem);
      });
    }
    return call(command, args, names, undefined);
  }

  // Built-in services. A request is a call whose message carries
  //   { __hostModule: <service>, message: { cmd: <operation>, ...fields } }
  // (the call's own command name is not used); only the bridge makes them.
  // Replies come back as for any call; any other service or operation is
  // rejected as "not enabled".
  //   Shell.open        { path: url, with?: "xdg-open"|"gio"|"gnome-open"|"kde-open"|"wslview" }
  //                       -> null once an opener took the URL
  //   Dialog.save       { title?, defaultPath?, filters?: [{ name, extensions: ["txt"] }] }
  //                       -> the chosen path, or null when cancelled
  //   Fs.readFile       { path } -> array of byte values
  //   Fs.readTextFile   { path } -> string
  //   Fs.writeFile      { path, contents: array of byte values } -> null
  //   Fs.createDir      { path, recursive?: boolean } -> null
  //   Event.emit        { event, payload? } -> null, after the listeners ran
  //   App.getAppName, App.getAppVersion {} -> string
  // File operations are admitted only on the paths of the file scope.
  function request(service, message) {
    return call("host", { __proto__: null, message: message }, ["message"], service);
  }

  function byteValues(contents) {
    if (typeof contents === "string") return arrayFrom(encodeText(textEncoder, contents));
    if (contents instanceof ByteBuffer) return arrayFrom(new Bytes(contents));
    return arrayFrom(contents);
  }

  // Event listeners of this document, by event name.
  const listeners = new Registry();
  let nextListenerId = 1;

  function addEventHandler(event, handler) {
    const id = nextListenerId++;
    if (!registryHas(listeners, event)) registrySet(listeners, event, new Registry());
    registrySet(registryGet(listeners, event), id, handler);
    return function unlisten() {
      const handlers = registryGet(listeners, event);
      if (handlers) registryDelete(handlers, id);
    };
  }

  // The native side delivers events here.
  defineProperty(window, "__BQ_EVENT__", {
    __proto__: null,
    value: freeze(function (event, payload) {
      const handlers = registryGet(listeners, event);
      if (!handlers) return;
      const current = [];
      registryValues(handlers, function (handler) {
        defineProperty(current, current.length, field(handler));
      });
      for (let i = 0; i < current.length; i++) {
        try {
          current[i]({ event: event, payload: payload });
        } catch (error) {
          logError(error);
        }
      }
    }),
  });

  window.__HOST__ = {
    invoke: invoke,
    shell: freeze({
      open: function (path, openWith) {
        return request("Shell", { cmd: "open", path: path, with: openWith });
      },
    }),
    dialog: freeze({
      save: function (options) {
        const o = options || {};
        return request("Dialog", {
          cmd: "save",
          title: o.title,
          defaultPath: o.defaultPath,
          filters: o.filters,
        });
      },
    }),
    fs: freeze({
      readBinaryFile: function (path) {
        return then(request("Fs", { cmd: "readFile", path: path }), function (bytes) {
          return new Bytes(bytes);
        });
      },
      readTextFile: function (path) {
        return request("Fs", { cmd: "readTextFile", path: path });
      },
      writeFile: function (path, contents) {
        return request("Fs", { cmd: "writeFile", path: path, contents: byteValues(contents) });
      },
      createDir: function (path, options) {
        return request("Fs", {
          cmd: "createDir",
          path: path,
          recursive: !!(options && options.recursive),
        });
      },
    }),
    event: freeze({
      listen: function (event, handler) {
        return resolved(addEventHandler(event, handler));
      },
      once: function (event, handler) {
        const unlisten = addEventHandler(event, function (e) {
          unlisten();
          handler(e);
        });
        return resolved(unlisten);
      },
      emit: function (event, payload) {
        return request("Event", { cmd: "emit", event: event, payload: payload });
      },
    }),
    app: freeze({
      getName: function () {
        return request("App", { cmd: "getAppName" });
      },
      getVersion: function () {
        return request("App", { cmd: "getAppVersion" });
      },
    }),
  };

  // External links: a click on a link that would open a new window is
  // handed to the desktop's opener instead; the outcome is not awaited.
  function opensNewWindow(link) {
    if (link.target) return link.target === "_blank";
    const base = querySelector(document, "head base");
    return base !== null && base.target === "_blank";
  }

  function onClick(event) {
    let element = event.target;
    while (element && element.localName !== "a") element = element.parentElement;
    if (!element) return;
    const href = element.href;
    if (typeof href !== "string") return;
    const external = ["http://", "https://", "mailto:", "tel:"];
    let isExternal = false;
    for (let i = 0; i < external.length; i++) isExternal = isExternal || startsWith(href, external[i]);
    if (!isExternal || !opensNewWindow(element)) return;
    preventDefault(event);
    then(request("Shell", { cmd: "open", path: href }), undefined, logError);
  }

  function watchLinks() {
    if (document.body) addListener(document.body, "click", onClick);
  }

  if (document.readyState === "interactive" || document.readyState === "complete") {
    watchLinks();
  } else {
    addListener(document, "DOMContentLoaded", watchLinks, true);
  }

  // The page-load announcement, last. It is never answered.
  invoke("__initialized", { url: window.location.href });
})();
