// Hooks on the demo character's functions. The game thread runs TakeDamage (a trap in the map)
// and ReceiveTick (every frame): their callbacks run in the next tick with copies of the
// parameters. A function the mod calls itself runs its hooks at once, where an output parameter
// can be changed through its ParamRef.
const say = (text) => print(`hooks: ${text}`);

const character = '/Script/DemoGame.DemoCharacter';

// Post: the damage has been dealt when the callback is queued.
RegisterHook(`${character}:TakeDamage`, null, (self, params) => {
  const amount = /** @type {number} */ (params[0]);
  const health = self ? GetProperty(self, 'Health') : null;
  say(`a trap hit ${self?.GetName()} for ${amount}, health ${health}`);
});

// Every frame: counted, and unhooked from inside its own callback after 120 frames.
let ticks = 0;
const tickHook = RegisterHook(`${character}:ReceiveTick`, (self, params) => {
  ticks += 1;
  if (ticks === 1) say(`first tick, ${(/** @type {number} */ (params[0])).toFixed(4)} s`);
  if (ticks === 120) say(`120 frames seen, unhooked: ${UnregisterHook(tickHook[0], tickHook[1])}`);
});

// The script's own call: the post callback sees the filled struct and raises the level the
// caller gets back.
RegisterHook(`${character}:GetStats`, null, (self, params, returnSlot) => {
  const stats = /** @type {ParamRef} */ (params[0]);
  const level = /** @type {PropertyStruct} */ (stats.get()).Level;
  say(`GetStats ran at once: level ${level}, no return value (${returnSlot})`);
  stats.set({ Level: 99 });
});

const hero = FindFirstOf('DemoCharacter');
if (hero) {
  const stats = /** @type {PropertyStruct} */ (CallFunctionEx(hero, 'GetStats').OutStats);
  say(`the caller gets level ${stats.Level}`);
}

// Objects the game makes from now on, of a class or its subclasses.
NotifyOnNewObject('TreasureChest', (chest) => say(`a new chest: ${chest?.GetName()}`));
LoadObject('/Game/Blueprints/BP_Chest.BP_Chest');
const chestClass = StaticFindObject('/Game/Blueprints/BP_Chest.BP_Chest_C');
if (chestClass) NewUObject(chestClass, null).AddToRoot();
