// Calling the demo character's engine functions: return values, an out-parameter struct, a server
// function that runs later on the game thread, and an object made from a loaded blueprint's class.
const say = (text) => print(`calls: ${text}`);

/** @param {() => void} step */
function attempt(step) {
  try {
    step();
  } catch (e) {
    say(`${e.name}: ${e.message}`);
  }
}

const hero = FindFirstOf('DemoCharacter');
if (!hero) {
  say('there is no character in this world');
} else {
  const name = GetProperty(hero, 'DisplayName');

  // CallFunction gives the function's return value.
  say(`${name} takes 30 damage: health ${CallFunction(hero, 'TakeDamage', 30)}`);
  say(`heals 10: health ${CallFunction(hero, 'Heal', 10)}`);
  say(`picks up a lantern: ${CallFunction(hero, 'AddItem', 'Lantern')} items`);

  // CallFunctionEx gives every output parameter by name: GetStats fills a struct.
  const stats = /** @type {PropertyStruct} */ (CallFunctionEx(hero, 'GetStats').OutStats);
  say(`stats: strength ${stats.Strength}, agility ${stats.Agility}, level ${stats.Level}`);

  // A server function runs on the game thread: the call is queued and answers true at once.
  const queued = CallFunction(hero, 'ServerSetDisplayName', 'Vorlin the Quick');
  say(`server call queued: ${queued}, the name is still ${GetProperty(hero, 'DisplayName')}`);
  setTimeout(() => say(`after the game thread ran it, the name is ${GetProperty(hero, 'DisplayName')}`), 250);

  // What goes wrong comes back as an exception.
  attempt(() => CallFunction(hero, 'Fly'));
  attempt(() => CallFunctionEx(hero, 'ServerSetDisplayName', 'Neo'));
}

// A blueprint, loaded through the asset registry, brings its generated class into memory; a new
// object of that class is made on the game thread. Garbage collection would take the object
// (nothing references it): the root keeps it.
const blueprint = LoadObject('/Game/Blueprints/BP_Chest.BP_Chest');
const chestClass = StaticFindObject('/Game/Blueprints/BP_Chest.BP_Chest_C');
if (!blueprint || !chestClass) {
  say('the chest blueprint is not there');
} else {
  say(`loaded ${blueprint.GetName()} (a ${blueprint.GetClass()?.GetName()}), its class ${chestClass.GetName()}`);
  const chest = NewUObject(chestClass, null);
  chest.AddToRoot();
  say(`made ${chest.GetName()}, holding ${GetProperty(chest, 'Gold')} gold`);
}
