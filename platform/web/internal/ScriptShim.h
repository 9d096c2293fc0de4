// The browser shim every page's script world starts with, run once per context before the page's own scripts.
//
// It is one function expression: ScriptContext calls it with the two native entry points (which therefore never
// appear as globals a page could call with other arguments) and the page's data as JSON text, and keeps the
// object it answers, whose functions fire the document's and the window's load events.
#pragma once

#include <string_view>

namespace cvii::platform::internal {

inline constexpr std::string_view kScriptShimUrl = "corvane://script-shim.js";

// The setup text must be a JSON object with url, title, elements (triples of tag, text and
// attribute pairs) and handlers (names). JSON.stringify, Reflect.apply, Object.defineProperty and
// TypeError are captured first, so a page that replaces them later does not change what the shim
// calls. Several early functions refer to document, console or Element, which are declared further
// down, so none may run before those declarations are reached. The raw string ends at a closing
// parenthesis followed by JS and a double quote, so that sequence must not occur in the script.
inline constexpr std::string_view kScriptShim = R"JS((function (postNative, navigateNative, setupText) {
'use strict';
const global = globalThis;
const setup = JSON.parse(setupText);
const stringify = JSON.stringify;
const NativeTypeError = TypeError;
const define = Object.defineProperty;
const apply = Reflect.apply;

function hidden(target, name, value) {
  define(target, name, { value, writable: true, configurable: true, enumerable: false });
}
function fixed(target, name, value) {
  define(target, name, { value, writable: false, configurable: false, enumerable: true });
}
function describe(error) {
  try { return String(error); } catch (_) { return 'an exception'; }
}

// Events.
const eventStates = new WeakMap();
function eventState(event) {
  const state = eventStates.get(event);
  if (state === undefined) throw new NativeTypeError('Not an Event');
  return state;
}
class Event {
  constructor(type, init) {
    if (arguments.length < 1) throw new NativeTypeError("Event: 1 argument required, but only 0 present.");
    const options = init == null ? {} : init;
    eventStates.set(this, {
      type: String(type), bubbles: !!options.bubbles, cancelable: !!options.cancelable, trusted: false,
      defaultPrevented: false, stop: false, stopImmediate: false, dispatching: false,
      target: null, currentTarget: null, phase: 0, timeStamp: Date.now(),
    });
  }
  get type() { return eventState(this).type; }
  get bubbles() { return eventState(this).bubbles; }
  get cancelable() { return eventState(this).cancelable; }
  get defaultPrevented() { return eventState(this).defaultPrevented; }
  get isTrusted() { return eventState(this).trusted; }
  get target() { return eventState(this).target; }
  get srcElement() { return eventState(this).target; }
  get currentTarget() { return eventState(this).currentTarget; }
  get eventPhase() { return eventState(this).phase; }
  get timeStamp() { return eventState(this).timeStamp; }
  get returnValue() { return !eventState(this).defaultPrevented; }
  preventDefault() { const state = eventState(this); if (state.cancelable) state.defaultPrevented = true; }
  stopPropagation() { eventState(this).stop = true; }
  stopImmediatePropagation() { const state = eventState(this); state.stop = true; state.stopImmediate = true; }
  composedPath() { const state = eventState(this); return state.dispatching ? pathOf(state.target) : []; }
}
for (const [name, value] of [['NONE', 0], ['CAPTURING_PHASE', 1], ['AT_TARGET', 2], ['BUBBLING_PHASE', 3]]) {
  fixed(Event, name, value);
  fixed(Event.prototype, name, value);
}
const details = new WeakMap();
class CustomEvent extends Event {
  constructor(type, init) {
    if (arguments.length < 1) throw new NativeTypeError("CustomEvent: 1 argument required, but only 0 present.");
    super(type, init);
    const detail = init == null ? undefined : init.detail;
    details.set(this, detail === undefined ? null : detail);
  }
  get detail() { return details.get(this); }
}
function trustedEvent(type, bubbles, cancelable) {
  const event = new Event(type, { bubbles, cancelable });
  eventState(event).trusted = true;
  return event;
}

// Listeners: per target, per type, in the order they were added.
const listenerMaps = new WeakMap();
function listenersOf(target, type, create) {
  let byType = listenerMaps.get(target);
  if (byType === undefined) {
    if (!create) return undefined;
    byType = new Map();
    listenerMaps.set(target, byType);
  }
  let list = byType.get(type);
  if (list === undefined && create) {
    list = [];
    byType.set(type, list);
  }
  return list;
}
function captureOf(options) {
  return typeof options === 'boolean' ? options : !!(options !== null && typeof options === 'object' && options.capture);
}
function addListener(target, type, callback, options) {
  if (callback == null) return;
  const capture = captureOf(options);
  const once = options !== null && typeof options === 'object' && !!options.once;
  const list = listenersOf(target, String(type), true);
  if (list.some((entry) => entry.callback === callback && entry.capture === capture)) return;
  list.push({ callback, capture, once, removed: false });
}
function removeListener(target, type, callback, options) {
  const capture = captureOf(options);
  const list = listenersOf(target, String(type), false);
  if (list === undefined) return;
  const index = list.findIndex((entry) => entry.callback === callback && entry.capture === capture);
  if (index >= 0) {
    list[index].removed = true;
    list.splice(index, 1);
  }
}
// A listener that throws is reported (here: dropped) and the others still run, as in a browser.
function callListener(callback, thisValue, event) {
  try {
    if (typeof callback === 'function') {
      apply(callback, thisValue, [event]);
    } else if (callback !== null && typeof callback === 'object' && typeof callback.handleEvent === 'function') {
      apply(callback.handleEvent, callback, [event]);
    }
  } catch (error) {
    console.error(error);
  }
}
function invoke(current, event, state, capturePass) {
  state.currentTarget = current;
  const list = listenersOf(current, state.type, false);
  if (list !== undefined) {
    for (const entry of list.slice()) {
      if (entry.removed || (capturePass !== undefined && entry.capture !== capturePass)) continue;
      if (entry.once) removeListener(current, state.type, entry.callback, entry.capture);
      callListener(entry.callback, current, event);
      if (state.stopImmediate) return;
    }
  }
  if (capturePass !== true) {
    const handler = handlerOf(current, state.type);
    if (handler !== null) callListener(handler, current, event);
  }
}
// The "on<type>" handler of a target: a function property, or on an element an attribute's code.
function handlerOf(target, type) {
  const property = target['on' + type];
  if (typeof property === 'function') return property;
  if (target instanceof Element && property === undefined) {
    const code = target.getAttribute('on' + type);
    if (code !== null) {
      try { return new Function('event', code); } catch (error) { console.error(error); }
    }
  }
  return null;
}
function pathOf(target) {
  if (target === global) return [global];
  if (target === document) return [document, global];
  return [target, document, global];
}
function dispatch(target, event) {
  if (!(event instanceof Event)) throw new NativeTypeError("dispatchEvent: parameter 1 is not of type 'Event'.");
  const state = eventState(event);
  if (state.dispatching) throw new Error('InvalidStateError: the event is already being dispatched.');
  state.dispatching = true;
  state.target = target;
  const path = pathOf(target);
  try {
    for (let i = path.length - 1; i > 0 && !state.stop; --i) {
      state.phase = Event.CAPTURING_PHASE;
      invoke(path[i], event, state, true);
    }
    if (!state.stop) {
      state.phase = Event.AT_TARGET;
      invoke(path[0], event, state, true);
      if (!state.stopImmediate) invoke(path[0], event, state, false);
    }
    if (state.bubbles) {
      for (let i = 1; i < path.length && !state.stop; ++i) {
        state.phase = Event.BUBBLING_PHASE;
        invoke(path[i], event, state, false);
      }
    }
  } finally {
    state.phase = Event.NONE;
    state.currentTarget = null;
    state.dispatching = false;
    state.stop = false;
    state.stopImmediate = false;
  }
  return !state.defaultPrevented;
}
function eventTargetMethods(target) {
  hidden(target, 'addEventListener', function addEventListener(type, callback, options) {
    addListener(this === undefined ? global : this, type, callback, options);
  });
  hidden(target, 'removeEventListener', function removeEventListener(type, callback, options) {
    removeListener(this === undefined ? global : this, type, callback, options);
  });
  hidden(target, 'dispatchEvent', function dispatchEvent(event) {
    return dispatch(this === undefined ? global : this, event);
  });
}

// Elements: those of the page that carry an id, each one object for the page's lifetime.
const elementStates = new WeakMap();
let constructing = false;
function elementState(element) {
  const state = elementStates.get(element);
  if (state === undefined) throw new NativeTypeError('Not an Element');
  return state;
}
class Element {
  constructor() {
    if (!constructing) throw new NativeTypeError('Illegal constructor');
  }
  get tagName() { return elementState(this).tag.toUpperCase(); }
  get nodeName() { return elementState(this).tag.toUpperCase(); }
  get localName() { return elementState(this).tag; }
  get nodeType() { return 1; }
  get ownerDocument() { return document; }
  get id() { return this.getAttribute('id') ?? ''; }
  set id(value) { this.setAttribute('id', value); }
  get className() { return this.getAttribute('class') ?? ''; }
  set className(value) { this.setAttribute('class', value); }
  get textContent() { return elementState(this).text; }
  set textContent(value) { elementState(this).text = value == null ? '' : String(value); }
  get innerText() { return elementState(this).text; }
  set innerText(value) { elementState(this).text = value == null ? '' : String(value); }
  // A form field's current value: set by script it no longer follows the markup, as in a browser.
  get value() {
    const state = elementState(this);
    if (state.value !== undefined) return state.value;
    return state.tag === 'textarea' ? state.text : (this.getAttribute('value') ?? '');
  }
  set value(value) { elementState(this).value = value == null ? '' : String(value); }
  getAttribute(name) {
    const attributes = elementState(this).attributes;
    const key = String(name).toLowerCase();
    return attributes.has(key) ? attributes.get(key) : null;
  }
  setAttribute(name, value) { elementState(this).attributes.set(String(name).toLowerCase(), String(value)); }
  hasAttribute(name) { return elementState(this).attributes.has(String(name).toLowerCase()); }
  removeAttribute(name) { elementState(this).attributes.delete(String(name).toLowerCase()); }
  getAttributeNames() { return Array.from(elementState(this).attributes.keys()); }
  addEventListener(type, callback, options) { addListener(this, type, callback, options); }
  removeEventListener(type, callback, options) { removeListener(this, type, callback, options); }
  dispatchEvent(event) { return dispatch(this, event); }
  click() { dispatch(this, trustedEvent('click', true, true)); }
  focus() {}
  blur() {}
}
const elements = setup.elements.map(([tag, text, attributes]) => {
  constructing = true;
  const element = new Element();
  constructing = false;
  elementStates.set(element, { tag, text, attributes: new Map(attributes) });
  return element;
});
function getElementById(id) {
  const wanted = String(id);
  return elements.find((element) => element.getAttribute('id') === wanted) ?? null;
}

// The page's address, split as URL parsing does for the common cases.
const href = setup.url;
const parts = /^([A-Za-z][A-Za-z0-9+.\-]*:)(?:\/\/([^\/?#]*))?([^?#]*)(\?[^#]*)?(#[\s\S]*)?$/.exec(href);
const protocol = parts ? parts[1].toLowerCase() : '';
const authority = parts && parts[2] !== undefined ? parts[2].slice(parts[2].lastIndexOf('@') + 1) : '';
const hostParts = /^(\[[^\]]*\]|[^:]*)(?::(\d*))?$/.exec(authority) ?? [authority, authority, ''];
const hostname = hostParts[1].toLowerCase();
const defaultPort = { 'http:': '80', 'https:': '443', 'ws:': '80', 'wss:': '443', 'ftp:': '21' }[protocol];
const port = hostParts[2] === undefined || hostParts[2] === defaultPort ? '' : hostParts[2];
const host = port === '' ? hostname : hostname + ':' + port;
const pathname = parts ? (parts[3] === '' && parts[2] !== undefined ? '/' : parts[3]) : '';
const search = parts && parts[4] !== undefined && parts[4] !== '?' ? parts[4] : '';
const hash = parts && parts[5] !== undefined && parts[5] !== '#' ? parts[5] : '';
const origin = parts && parts[2] !== undefined && defaultPort !== undefined ? protocol + '//' + host : 'null';
function navigate(url) {
  navigateNative(String(url));
}
const location = {};
define(location, 'href', { get: () => href, set: navigate, enumerable: true });
for (const [name, value] of Object.entries({ protocol, host, hostname, port, pathname, search, hash, origin })) {
  define(location, name, { get: () => value, enumerable: true });
}
hidden(location, 'assign', function assign(url) { navigate(url); });
hidden(location, 'replace', function replace(url) { navigate(url); });
hidden(location, 'reload', function reload() { navigate(href); });
hidden(location, 'toString', function toString() { return href; });

// The document.
let title = setup.title;
let readyState = 'loading';
const document = {};
define(document, 'title', { get: () => title, set: (value) => { title = String(value); }, enumerable: true });
define(document, 'readyState', { get: () => readyState, enumerable: true });
define(document, 'URL', { get: () => href, enumerable: true });
define(document, 'location', { get: () => location, set: navigate, enumerable: true });
define(document, 'defaultView', { get: () => global, enumerable: true });
hidden(document, 'getElementById', function getElementById_(id) { return getElementById(id); });
// Only "#id": the pages look elements up by id and nothing else.
hidden(document, 'querySelector', function querySelector(selector) {
  const match = /^\s*#([^\s#.\[\]:>+~,()'"]+)\s*$/.exec(String(selector));
  return match ? getElementById(match[1]) : null;
});
eventTargetMethods(document);
function setReadyState(state) {
  readyState = state;
  dispatch(document, trustedEvent('readystatechange', false, false));
}

// The window: the global object itself.
define(global, 'window', { get: () => global, enumerable: true, configurable: false });
define(global, 'self', { value: global, writable: true, configurable: true, enumerable: true });
define(global, 'document', { get: () => document, enumerable: true, configurable: false });
define(global, 'location', { get: () => location, set: navigate, enumerable: true, configurable: false });
eventTargetMethods(global);
hidden(global, 'Event', Event);
hidden(global, 'CustomEvent', CustomEvent);
hidden(global, 'Element', Element);
hidden(global, 'HTMLElement', Element);
const console = {};
for (const name of ['log', 'info', 'warn', 'error', 'debug', 'trace']) {
  hidden(console, name, function () {});
}
hidden(global, 'console', console);

// window.webkit.messageHandlers: exactly the registered names.
const handlers = Object.create(null);
for (const name of setup.handlers) {
  const handler = {};
  hidden(handler, 'postMessage', function postMessage(body) {
    let text;
    try {
      text = stringify(body);
    } catch (error) {
      throw new NativeTypeError('postMessage: the message cannot be sent as JSON: ' + describe(error));
    }
    if (text === undefined) {
      throw new NativeTypeError('postMessage: the message cannot be sent as JSON');
    }
    const refusal = postNative(name, text);
    if (refusal !== undefined) {
      throw new NativeTypeError('postMessage: ' + refusal);
    }
  });
  fixed(handlers, name, handler);
}
const webkit = {};
fixed(webkit, 'messageHandlers', Object.freeze(handlers));
define(global, 'webkit', { value: Object.freeze(webkit), writable: false, configurable: false, enumerable: true });

return {
  dispatchDocument(type) {
    if (type === 'DOMContentLoaded') setReadyState('interactive');
    return dispatch(document, trustedEvent(type, true, false));
  },
  dispatchWindow(type) {
    if (type === 'load') setReadyState('complete');
    return dispatch(global, trustedEvent(type, false, false));
  },
};
}))JS";

} // namespace cvii::platform::internal
