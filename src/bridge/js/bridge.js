// The main bridge script, run in every top-level document before the page's
// own scripts. The native side puts the process's invoke key, as a JSON
// string literal, in place of the placeholder on the last line. The key is
// this function's argument: it is in no function's source text and in no
// property of window.
(function (invokeKey) {
  "use strict";

  // The message sender: signs a message with the key and posts it.
  Object.defineProperty(window, "__BQ_SEND__", {
    value: Object.freeze(function (message) {
      message.__HOST_INVOKE_KEY__ = invokeKey;
      window.__BQ_POST__(message);
    }),
  });
  const send = window.__BQ_SEND__;

  function drawCallbackId() {
    let id;
    do {
      id = window.crypto.getRandomValues(new Uint32Array(1))[0];
    } while (Object.prototype.hasOwnProperty.call(window, "_" + id));
    return id;
  }

  // A one-shot callback that the native side calls as window["_" + id].
  function defineCallback(id, callback) {
    Object.defineProperty(window, "_" + id, {
      value: callback,
      writable: false,
      configurable: true,
      enumerable: false,
    });
  }

  // Calls a native command. The promise settles with the native reply:
  // fulfilled with the success value, rejected with the failure value (for
  // the application's commands a plain string).
  function invoke(command, args) {
    if (args === undefined) args = {};
    return new Promise(function (resolve, reject) {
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
        const message = { cmd: command, callback: successId, error: failureId };
        // Arguments go to the top level after the control keys; defining
        // (rather than assigning) keeps a "__proto__" argument an ordinary key.
        for (const name of Object.keys(args)) {
          Object.defineProperty(message, name, {
            value: args[name],
            writable: true,
            enumerable: true,
            configurable: true,
          });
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

  // Built-in services. A request is a call of invoke whose arguments are
  //   { __hostModule: <service>, message: { cmd: <operation>, ...fields } }
  // (the call's own command name is not used). Replies come back as for any
  // call; any other service or operation is rejected as "not enabled".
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
    return invoke("host", { __hostModule: service, message: message });
  }

  function byteValues(contents) {
    if (typeof contents === "string") return Array.from(new TextEncoder().encode(contents));
    if (contents instanceof ArrayBuffer) return Array.from(new Uint8Array(contents));
    return Array.from(contents);
  }

  // Event listeners of this document, by event name.
  const listeners = new Map();
  let nextListenerId = 1;

  function addListener(event, handler) {
    const id = nextListenerId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return function unlisten() {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
    };
  }

  // The native side delivers events here.
  Object.defineProperty(window, "__BQ_EVENT__", {
    value: Object.freeze(function (event, payload) {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const handler of Array.from(handlers.values())) {
        try {
          handler({ event: event, payload: payload });
        } catch (error) {
          console.error(error);
        }
      }
    }),
  });

  window.__HOST__ = {
    invoke: invoke,
    shell: Object.freeze({
      open: function (path, openWith) {
        return request("Shell", { cmd: "open", path: path, with: openWith });
      },
    }),
    dialog: Object.freeze({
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
    fs: Object.freeze({
      readBinaryFile: function (path) {
        return request("Fs", { cmd: "readFile", path: path }).then(function (bytes) {
          return new Uint8Array(bytes);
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
    event: Object.freeze({
      listen: function (event, handler) {
        return Promise.resolve(addListener(event, handler));
      },
      once: function (event, handler) {
        const unlisten = addListener(event, function (e) {
          unlisten();
          handler(e);
        });
        return Promise.resolve(unlisten);
      },
      emit: function (event, payload) {
        return request("Event", { cmd: "emit", event: event, payload: payload });
      },
    }),
    app: Object.freeze({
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
    const base = document.querySelector("head base");
    return base !== null && base.target === "_blank";
  }

  function onClick(event) {
    let element = event.target;
    while (element && element.localName !== "a") element = element.parentElement;
    if (!element) return;
    const href = element.href;
    if (typeof href !== "string" || !/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    if (!opensNewWindow(element)) return;
    event.preventDefault();
    request("Shell", { cmd: "open", path: href }).catch(function (error) {
      console.error(error);
    });
  }

  function watchLinks() {
    if (document.body) document.body.addEventListener("click", onClick);
  }

  if (document.readyState === "interactive" || document.readyState === "complete") {
    watchLinks();
  } else {
    document.addEventListener("DOMContentLoaded", watchLinks, true);
  }

  // The page-load announcement, last. It is never answered.
  invoke("__initialized", { url: window.location.href });
})(__BQ_INVOKE_KEY__);
