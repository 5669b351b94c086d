// The page-global desktopBridge, injected before the page's own scripts run. It
// speaks to the shell's "tarnivell" object over QWebChannel; qwebchannel.js is
// spliced in below so that nothing but desktopBridge reaches the page's scope.
(function () {
  "use strict";
  const allowedOrigins = /*@ALLOWED_ORIGINS@*/[];
  if (!allowedOrigins.includes(window.location.origin)) return;
  if (typeof qt !== "object" || qt === null || !qt.webChannelTransport) return;
  const transport = qt.webChannelTransport;

  // Qt WebEngine 6.4 answers prefers-color-scheme with light whatever the desktop
  // says; where the desktop exposes its setting, the two scheme queries answer
  // from it, and the shell tells of every change, on which their "change"
  // listeners run as a real MediaQueryList's would.
  let desktopScheme = /*@COLOR_SCHEME@*/null;
  const originalMatchMedia = window.matchMedia.bind(window);
  const schemeQuery = /^\s*\(\s*prefers-color-scheme\s*:\s*(light|dark)\s*\)\s*$/i;
  const watched = new Set();

  class SchemeQueryList extends EventTarget {
    #query;
    #wanted;
    #onchange = null;
    #last;
    constructor(query, wanted) {
      super();
      this.#query = query;
      this.#wanted = wanted;
      this.#last = this.matches;
    }
    get media() {
      return originalMatchMedia(this.#query).media;
    }
    get matches() {
      return desktopScheme === null ? originalMatchMedia(this.#query).matches : desktopScheme === this.#wanted;
    }
    get onchange() {
      return this.#onchange;
    }
    set onchange(handler) {
      this.#onchange = typeof handler === "function" ? handler : null;
      watched.add(this);
    }
    addEventListener(type, listener, options) {
      if (type === "change") watched.add(this);
      super.addEventListener(type, listener, options);
    }
    addListener(listener) {
      if (listener) this.addEventListener("change", listener);
    }
    removeListener(listener) {
      if (listener) this.removeEventListener("change", listener);
    }
    notify() {
      const matches = this.matches;
      if (matches === this.#last) return;
      this.#last = matches;
      const event = new MediaQueryListEvent("change", { matches, media: this.media });
      if (this.#onchange) {
        try {
          this.#onchange.call(this, event);
        } catch (e) {
          console.error(e);
        }
      }
      this.dispatchEvent(event);
    }
  }

  Object.defineProperty(window, "matchMedia", {
    value: function matchMedia(query) {
      const m = schemeQuery.exec(String(query));
      if (!m) return originalMatchMedia(query);
      return new SchemeQueryList(String(query), m[1].toLowerCase());
    },
    writable: true,
    configurable: true,
  });
  Object.defineProperty(window, "__tarnivellColorScheme", {
    value: (scheme) => {
      desktopScheme = scheme === "dark" || scheme === "light" ? scheme : null;
      for (const list of Array.from(watched)) list.notify();
    },
  });

  /*@QWEBCHANNEL_JS@*/

  // Large arguments (recordings as Base64) travel in pieces: one huge channel
  // message costs seconds and gigabytes, pieces cost time in proportion. Each piece
  // is read whole on the window's thread, which also draws the page: a 4 MiB piece
  // (a recording's 1080p poster with its stop) held it for a quarter of a second on
  // a busy machine, a piece of 512 KiB for a few tens of milliseconds, at the same rate.
  const PIECE = 512 * 1024;
  const LIMIT = 512 * 1024 * 1024;
  // The shell's JSON reader takes a string with nothing escaped in it at memory speed,
  // but rebuilds one holding a single escape a character at a time, on the window's
  // thread, about ten times slower. The arguments' own JSON always holds quotes, so a
  // text past DIRECT goes in pieces cut around its runs of at least RUN characters with
  // nothing to escape (a recording's Base64), each run its own piece, which the reader
  // then takes whole. The text is JSON already: of what a channel message escapes, only
  // quotes and backslashes can be in it.
  const DIRECT = 64 * 1024;
  const RUN = 16 * 1024;

  // [start, end) of each piece, in order, none longer than PIECE.
  function piecesOf(text) {
    const cuts = [];
    let from = 0;
    const cutAt = (to) => {
      while (from < to) {
        let end = Math.min(from + PIECE, to);
        // Never split a surrogate pair between two pieces.
        const last = text.charCodeAt(end - 1);
        if (end < to && last >= 0xd800 && last <= 0xdbff) end -= 1;
        cuts.push([from, end]);
        from = end;
      }
    };
    // Cuts fall next to a quote or a backslash, never inside a pair. The next of
    // each is looked for again only once passed, so the text is read once.
    let quote = -1;
    let backslash = -1;
    for (let clean = 0; clean <= text.length; ) {
      if (quote !== text.length && quote < clean) quote = text.indexOf('"', clean);
      if (quote < 0) quote = text.length;
      if (backslash !== text.length && backslash < clean) backslash = text.indexOf("\\", clean);
      if (backslash < 0) backslash = text.length;
      const at = Math.min(quote, backslash);
      if (at - clean >= RUN) {
        cutAt(clean);
        cutAt(at);
      }
      clean = at + 1;
    }
    cutAt(text.length);
    return cuts;
  }

  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();
  let nextListener = 1;

  const nativeReady = new Promise((resolve) => {
    new QWebChannel(transport, (channel) => {
      const native = channel.objects.tarnivell;
      native.settled.connect((id, ok, payload) => {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        let value;
        try {
          value = JSON.parse(payload);
        } catch (e) {
          value = String(payload);
          ok = false;
        }
        if (ok) call.resolve(value);
        else call.reject(value);
      });
      resolve(native);
    });
  });

  function answerOf(id) {
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  }

  function breathe() {
    return new Promise((resolve) => setTimeout(resolve, 0));
  }

  async function invoke(command, args) {
    const name = String(command);
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      throw `invalid args for command \`${name}\`: ${e && e.message ? e.message : String(e)}`;
    }
    if (text === undefined) text = "null";
    if (text.length > LIMIT) {
      throw `invalid args for command \`${name}\`: the arguments take ${text.length} bytes, more than the limit of ${LIMIT}`;
    }
    const native = await nativeReady;
    const id = nextId++;
    const answer = answerOf(id);
    if (text.length <= DIRECT) {
      native.invoke(id, name, text, 0);
    } else {
      const cuts = piecesOf(text);
      let sinceBreath = 0;
      for (const [start, end] of cuts) {
        native.part(id, text.slice(start, end));
        sinceBreath += end - start;
        // Let the page answer input and draw between pieces: a recording of
        // hundreds of megabytes would otherwise hold it for seconds.
        if (sinceBreath >= PIECE && end < text.length) {
          sinceBreath = 0;
          await breathe();
        }
      }
      native.invoke(id, name, "", cuts.length);
    }
    return answer;
  }

  async function shellCall(operation, arg) {
    const native = await nativeReady;
    const id = nextId++;
    const answer = answerOf(id);
    native.shell(id, operation, JSON.stringify(arg === undefined ? null : arg));
    return answer;
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen: the handler must be a function";
    const name = String(event);
    await shellCall("event:listen", { event: name });
    const key = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(key, handler);
    return async () => {
      const handlers = listeners.get(name);
      if (handlers && handlers.delete(key)) await shellCall("event:unlisten", { event: name });
    };
  }

  function deliver(event, payloadText) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    let payload = null;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      payload = null;
    }
    for (const handler of Array.from(handlers.values())) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const bridge = Object.freeze({
    platform: "linux",
    invoke,
    listen,
    window: Object.freeze({
      isFullscreen: () => shellCall("window:is-fullscreen"),
      setFullscreen: (on) => shellCall("window:set-fullscreen", on),
    }),
  });
  Object.defineProperty(window, "desktopBridge", { value: bridge, enumerable: true });
  Object.defineProperty(window, "__tarnivellEvent", { value: deliver });
})();
