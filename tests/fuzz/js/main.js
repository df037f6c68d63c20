// A seeded fuzzer: calls every global function of the API, again and again, with hostile values
// (huge and odd numbers, long and broken strings, objects whose conversions throw or never end,
// proxies, cycles, callbacks that throw), for a fixed number of calls.
//
// It reads fuzz/config.json from the mods directory: { "seed": N, "calls": N, "globals": [names] }.
// What it calls is decided by the seed alone, so a run can be repeated exactly. It prints its
// progress and, at the end, "fuzz finished: <calls> calls, <anomalies> anomalies" followed by each
// anomaly: a call that threw something no function of the API throws. (A call that blocks the
// host for good shows as a run that never finishes.)
//
// It stays on the machine it runs on: paths are relative names without separators (the run's
// working directory is a scratch folder), URLs name a closed port on 127.0.0.1 or are malformed,
// addresses handed to byte patching are ones no process maps, signature patterns never match.
//
// The engine's objects it hands around are kept across the map loads the run makes (with the
// memory of destroyed objects handed to new ones), and they go where objects of another class
// belong: into typed references, as delegate targets for functions of another signature.

const config = JSON.parse(readFile(getModsDirectory() + '/fuzz/config.json') ?? '{}');
const seed = config.seed ?? 1;
const totalCalls = config.calls ?? 1000;
const globalNames = config.globals ?? [];

// mulberry32: small, fast, good enough to pick values.
let state = seed >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
const pick = (list) => list[below(list.length)];
const chance = (p) => random() < p;

// What hostile values throw on purpose: never an anomaly.
class Planted extends Error {}
const planted = (what) => new Planted(what);

const spinForever = () => { for (;;) {} };

const numbers = [0, -0, 1, -1, 0.5, 1.5, 7, 255, 256, -255, 2 ** 31 - 1, 2 ** 31, 2 ** 32, 2 ** 53, 2 ** 53 + 2,
  -(2 ** 63), 9223372036854000, 1e21, 1e300, -1e300, Number.MAX_VALUE, Number.MIN_VALUE, Number.EPSILON,
  Infinity, -Infinity, NaN];
const bigints = [0n, 1n, -1n, 2n ** 64n, -(10n ** 40n)];

function junkText(length) {
  const alphabet = 'abcXYZ019 _-.,;:!?*%$#@\t\n\r\0\u00e9\u4e2d\ud83d\ude00\ud800\udfff\\"\'<>{}[]()';
  let text = '';
  for (let i = 0; i < length; i++) text += alphabet[below(alphabet.length)];
  return text;
}
const plainStrings = [
  '', ' ', 'a', '0', '-1', '1e309', 'NaN', 'undefined', 'null', 'true', '\0', 'a\0b', '\ud800', '\udfff',
  '\ud83d\ude00', '%s%n%x', '{', '[', '"', 'not json', '{"a":[1,2]}', 'GET', 'POST', 'get', 'GET x', 'PATCH',
  'text/event-stream', 'Accept', 'F5', 'ctrl+shift+K', '/Script/Engine.Actor', 'Actor', 'Character',
  '/Game/Maps/Lobby.Lobby', 'PlayerController', 'Health', 'TakeDamage', 'Stats.Strength', 'Inventory[0]',
  'x'.repeat(300), 'y'.repeat(4096),
];
// Names of the demo world's object references, delegates and functions, for objects of any class.
const referenceNames = [
  'RootWidget', 'Pawn', 'ObjectRef', 'ClassRef', 'InterfaceRef', 'WeakRef', 'SoftRef', 'ObjectArray', 'InterfaceArray',
  'WidgetTree', 'PersistentLevel', 'OwningGameInstance'
];
const delegateNames = ['OnHealthChanged', 'OnDied', 'OnPing', 'OnLabel', 'OnClicked'];
const functionNames = [
  'RenameOut', 'SetFlag', 'SumInts', 'DescribeStats', 'SetStats', 'GetLocation', 'Jump', 'TakeDamage', 'Heal',
  'AddChild', 'SetText', 'Interact', 'RecordEvent', 'JoinTen'
];
plainStrings.push(...referenceNames, ...delegateNames, ...functionNames);
function strings() {
  switch (below(10)) {
    case 0: return junkText(below(64));
    case 1: return junkText(below(2000));
    case 2: return 'z'.repeat(below(100000));
    default: return pick(plainStrings);
  }
}
const paths = () => pick([
  '', '.', 'fuzz-file', 'fuzz file.txt', 'fuzz\0nul', 'fuzz-\u00e9\u4e2d.txt', 'f'.repeat(300),
  'fuzz-' + junkText(12).replace(/[\\/]/g, '_'), 'fuzz-' + below(1000) + '.bin',
]);
const urls = () => pick([
  '', 'http://', 'https://', 'http://127.0.0.1:1/', 'http://127.0.0.1:1/path?q=' + junkText(8).replace(/[\s#]/g, ''),
  'https://127.0.0.1:1/x', 'ftp://127.0.0.1:1/', 'http://[::1', 'http://127.0.0.1:99999/', 'not a url',
  'http://127.0.0.1:1/' + 'p'.repeat(3000), 'http://127.0.0.1:1/#fragment', 'file:///etc/passwd',
]);
// Addresses no process maps (page 0, beyond the 47-bit user space) or no addresses at all.
const addresses = () => pick([0, 1, 4095, -1, -4096, 2 ** 53 + 2, 2 ** 63, 2 ** 64, 1e300, NaN, Infinity, 0.5,
  '0', 'x', '0x10', null, undefined, {}]);
// Signature patterns that are malformed or can never be found.
const patterns = () => pick(['', 'ZZ', '4', 'G0 12', '?', '48 8B ?? ??', junkText(20),
  'DE AD BE EF 13 37 C0 DE 0B AD F0 0D DE AD BE EF 13 37 C0 DE 0B AD F0 0D 99 99 99 99 99 99']);

const callbackList = [
  () => {},
  () => 42,
  () => { throw planted('callback'); },
  () => { throw 42; },
  async () => { throw planted('async callback'); },
  function* generator() {},
  (...args) => args.length,
  class Something {},
  Promise.resolve,
];
const callbacks = () => pick(callbackList);

// Objects whose conversions misbehave. A conversion that never ends is interrupted by the budget;
// such values are rare, or the fuzzer would spend its time waiting for interrupts.
const trickyMakers = [
  () => ({ valueOf() { return 5; } }),
  () => ({ toString() { return 'converted'; } }),
  () => ({ valueOf() { throw planted('valueOf'); } }),
  () => ({ toString() { throw planted('toString'); } }),
  () => ({ [Symbol.toPrimitive]() { throw planted('toPrimitive'); } }),
  () => ({ [Symbol.toPrimitive]() { return Symbol('primitive'); } }),
  () => ({ get length() { throw planted('length'); } }),
  () => Object.defineProperty({}, 'method', { get() { throw planted('getter'); }, enumerable: true }),
  () => Object.defineProperty({}, 'headers', { get() { throw planted('getter'); }, enumerable: true }),
  () => new Proxy({}, { get() { throw planted('proxy get'); }, ownKeys() { throw planted('proxy ownKeys'); },
    getOwnPropertyDescriptor() { throw planted('proxy descriptor'); }, has() { throw planted('proxy has'); } }),
  () => new Proxy(() => {}, { apply() { throw planted('proxy apply'); } }),
  () => { const { proxy, revoke } = Proxy.revocable({}, {}); revoke(); return proxy; },
  () => { const o = { a: 1 }; o.self = o; o.list = [o, o]; return o; },
  () => Object.create(null),
  () => Object.freeze({ method: 'POST', body: 'frozen' }),
  () => (chance(0.05) ? { valueOf: spinForever, toString: spinForever } : { valueOf() { return 1; } }),
  () => (chance(0.05) ? new Proxy({}, { ownKeys: spinForever, get: spinForever }) : {}),
];
const tricky = () => pick(trickyMakers)();

const objectMakers = [
  () => ({}), () => [], () => [1, 2, 3], () => new Array(5), () => new Array(100000), () => [[[[[]]]]],
  () => new Uint8Array(below(256)), () => new Uint8Array([0xff, 0xfe, 0x00, 0xc3]), () => new Uint16Array(3),
  () => new ArrayBuffer(below(1024)), () => new DataView(new ArrayBuffer(8)),
  () => new Uint8Array(new ArrayBuffer(16), 4, 2), () => new Date(NaN), () => /regex/g, () => new Map([[1, 2]]),
  () => new Set([1]), () => new WeakMap(), () => new Error('an error'), () => Promise.resolve(1),
  () => Symbol('s'), () => Symbol.iterator,
  () => ({ method: pick(['GET', 'POST', 'PUT', 'get', 'GET x', '', 1]), headers: { Accept: 'text/event-stream' },
    body: 'body' }),
  () => ({ headers: { 'X-Bad\r\nInjected': 'v', '': 'empty', ok: 'line\nbreak', n: 5, o: {} } }),
  () => ({ timeoutMs: pick(numbers), headers: [['a', 'b']] }),
  () => Vorlin,
  () => (uobjects.length ? pick(uobjects) : {}),
];
const objects = () => pick(objectMakers)();

function hostile(depth = 0) {
  switch (below(9)) {
    case 0: return pick([undefined, null, true, false]);
    case 1: return pick(numbers);
    case 2: return pick(bigints);
    case 3: return strings();
    case 4: return callbacks();
    case 5: return tricky();
    case 6: return objects();
    case 7: {
      if (depth > 2) return {};
      const o = {};
      for (let i = below(4); i > 0; i--) o[pick(['method', 'headers', 'body', 'timeoutMs', 'x', strings()])] =
        hostile(depth + 1);
      return o;
    }
    default: return depth > 2 ? [] : Array.from({ length: below(4) }, () => hostile(depth + 1));
  }
}

// Arguments per function where an honest value must stay out: paths, URLs, addresses, patterns.
const pathArgs = { readFile: [0], writeFile: [0], downloadFile: [1], downloadFileSync: [1], playSoundFile: [0] };
const urlArgs = { fetch: [0], fetchSync: [0], downloadFile: [0], downloadFileSync: [0] };
const addressArgs = { PatchByte: [0], ReadByte: [0] };
const patternArgs = { SigScan: [0] };
// Calls whose arguments are, half the time, engine objects of any class and the names that meet them.
const objectArgs = {
  SetProperty: () => [anyObject(), pick(referenceNames), anyObject()],
  ApplyObjectPatch: () => [anyObject(), {[pick(referenceNames)]: anyObject()}],
  BindDelegate: () => [anyObject(), pick(delegateNames), anyObject(), pick(functionNames)],
  BindDelegateCallback: () => [anyObject(), pick(delegateNames), callbacks()],
  CallFunction: () => [anyObject(), pick(functionNames), anyObject(), anyObject()],
  __umgSetUserWidgetRoot: () => [anyObject(), anyObject()],
  __umgConstructWidget: () => [anyObject(), pick(['TextBlock', 'VerticalBox', 'WidgetTree', 'UserWidget'])],
  __umgDispatchSync: () => [anyObject(), pick(functionNames), anyObject()],
};
const anyObject = () => (uobjects.length ? pick(uobjects) : null);
function argumentFor(name, index) {
  if (pathArgs[name]?.includes(index)) return chance(0.7) ? paths() : pick([undefined, null, 1, tricky()]);
  if (urlArgs[name]?.includes(index)) return chance(0.8) ? urls() : pick([undefined, null, 5, tricky()]);
  if (addressArgs[name]?.includes(index)) return addresses();
  if (patternArgs[name]?.includes(index)) return chance(0.8) ? patterns() : pick([undefined, 5, tricky()]);
  return hostile();
}

// UObjects to hand around, when the object search is there. Found again now and then, after map
// loads: the old ones stay in the list, gone or (their memory reused) standing where a new one is.
const uobjects = [];
const objectClasses = [
  'Character', 'PlayerController', 'TreasureChest', 'World', 'DemoFixture', 'GameInstance', 'WidgetTree', 'UserWidget',
  'TextBlock', 'Level'
];
function findObjects() {
  for (const cls of objectClasses) {
    try {
      const found = globalThis.FindFirstOf?.(cls);
      if (found && typeof found === 'object') uobjects.push(found);
    } catch (e) {
    }
  }
  if (uobjects.length > 200) uobjects.splice(0, uobjects.length - 200);
}
findObjects();

const knownErrors = new Set(['TypeError', 'RangeError', 'InternalError', 'ReferenceError', 'SyntaxError', 'Error']);
const anomalies = [];
let calls = 0;

function note(text) {
  if (anomalies.length < 100) anomalies.push(text);
  else anomalies.length++;
}

function describe(value) {
  try {
    if (typeof value === 'string') return JSON.stringify(value.length > 40 ? value.slice(0, 40) + '...' : value);
    if (typeof value === 'function') return 'function';
    if (typeof value === 'symbol' || typeof value === 'bigint') return String(value);
    if (value === null || typeof value !== 'object') return String(value);
    return Object.prototype.toString.call(value);
  } catch (e) {
    return '<indescribable>';
  }
}

function judge(name, args, thrown) {
  if (thrown instanceof Planted || thrown === 42) return;
  if (thrown instanceof Error && knownErrors.has(thrown.name)) {
    // A C++ exception that nobody expected shows here as the boundary's text.
    if (/failed due to (unknown )?exception/.test(thrown.message))
      note(`${name}(${args.map(describe).join(', ')}) threw ${thrown.name}: ${thrown.message}`);
    return;
  }
  note(`${name}(${args.map(describe).join(', ')}) threw ${describe(thrown)}`);
}

function callOne() {
  const name = pick(globalNames);
  const fn = globalThis[name];
  if (typeof fn !== 'function') {
    note(`${name} is not a function`);
    return;
  }
  const args = objectArgs[name] && chance(0.5) ? objectArgs[name]() : [];
  if (!args.length)
    for (let i = below(fn.length + 3); i > 0; i--) args.push(argumentFor(name, args.length));
  try {
    const result = fn(...args);
    // Promises are settled later; a rejection is the documented outcome, not an anomaly.
    if (result instanceof Promise) result.catch(() => {});
    // Timers the fuzzer set must not pile up: most are cleared at once.
    if ((name === 'setTimeout' || name === 'setInterval') && typeof result === 'number' && chance(0.9))
      clearTimeout(result);
  } catch (e) {
    judge(name, args, e);
  }
  calls++;
}

function callTextDecoder() {
  try {
    const decoder = chance(0.7) ? new TextDecoder() : new TextDecoder(hostile());
    decoder.decode(hostile());
  } catch (e) {
    judge('TextDecoder', [], e);
  }
  calls++;
}

// Each step queues the next one first: a step the budget interrupts does not end the run.
function step() {
  if (calls >= totalCalls) return finish();
  queueMicrotask(step);
  if (chance(0.02)) findObjects();
  for (let i = 0; i < 20 && calls < totalCalls; i++) {
    if (chance(0.03)) callTextDecoder();
    else callOne();
    if (calls % 1000 === 0) print('fuzz progress', calls);
  }
}

let finished = false;
function finish() {
  if (finished) return;
  finished = true;
  print(`fuzz finished: ${calls} calls, ${anomalies.length} anomalies`);
  for (const a of anomalies.slice(0, 100)) print('fuzz anomaly:', a);
}

print(`fuzz starting: seed ${seed}, ${totalCalls} calls over ${globalNames.length} globals`);
setTimeout(step, 0);
