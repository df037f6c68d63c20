// Reading and changing the demo character's properties: numbers, a struct member by its path, an
// array, an enum, two bools that share a byte, a string, and several at once with a patch.
const say = (text) => print(`properties: ${text}`);
const teams = ['Neutral', 'Red', 'Blue'];

function findHero() {
  try {
    return FindFirstOf('DemoCharacter');
  } catch (e) {
    say(`cannot look the character up: ${e.message}`);
    return null;
  }
}

const hero = findHero();
if (hero) {
  say(`${GetProperty(hero, 'DisplayName')} has ${GetProperty(hero, 'Health')} of ${GetProperty(hero, 'MaxHealth')} health`);
  SetProperty(hero, 'Health', 75);
  say(`health set to ${GetProperty(hero, 'Health')}`);

  // A dotted path reaches into a struct; the whole struct reads as an object.
  const level = /** @type {number} */ (GetPropertyPath(hero, 'Stats.Level'));
  SetPropertyPath(hero, 'Stats.Level', level + 1);
  say(`level ${level} -> ${GetPropertyPath(hero, 'Stats.Level')}, stats ${JSON.stringify(GetProperty(hero, 'Stats'))}`);

  // Arrays come and go whole: read, change the script array, write it back.
  const inventory = /** @type {string[]} */ (GetProperty(hero, 'Inventory')).filter((item) => item !== 'Shield');
  inventory.push('Lantern', 'Rope');
  SetProperty(hero, 'Inventory', inventory);
  say(`inventory: ${/** @type {string[]} */ (GetProperty(hero, 'Inventory')).join(', ')}`);

  // An enum is its number.
  SetProperty(hero, 'Team', teams.indexOf('Blue'));
  say(`team: ${teams[/** @type {number} */ (GetProperty(hero, 'Team'))]}`);

  // bIsAlive and bIsSprinting are bits of one byte: writing one leaves the other alone.
  SetProperty(hero, 'bIsSprinting', true);
  say(`alive ${GetProperty(hero, 'bIsAlive')}, sprinting ${GetProperty(hero, 'bIsSprinting')}`);

  SetProperty(hero, 'DisplayName', 'Vorlin the Bold');
  say(`display name: ${GetProperty(hero, 'DisplayName')}`);

  // A patch writes several properties and says how many it could.
  const patch = ApplyObjectPatch(hero, { Gold: 500, 'Stats.Agility': 9, Mana: 10 });
  say(`patch applied ${patch.applied}, failed ${patch.failed} (there is no Mana), gold ${GetProperty(hero, 'Gold')}`);
}
