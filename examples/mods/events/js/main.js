// Events: a greeting for every map the game loads, two keys that toggle things, and the
// character's health followed through its delegates (rebound on every map, which brings a new
// character).
const say = (text) => print(`events: ${text}`);

// Map loads: the pre callback sees where the game goes, the post callback how it went.
RegisterLoadMapPreHook((event) => {
  const travel = event.hasPendingNetGame ? ` (travelling to ${event.host})` : '';
  say(`leaving for ${event.map}${travel}`);
});
RegisterLoadMapPostHook((event) => {
  if (event.error) {
    say(`could not load ${event.map}: ${event.error}`);
    return;
  }
  const portal = event.portal ? ` at ${event.portal}` : '';
  say(`welcome to ${event.map}${portal}!`);
  followHero();
});

// F5 toggles sprinting; ctrl+shift+K wounds the hero, who then heals a point at a time (and says
// so through OnHealthChanged).
RegisterKeyBind('F5', () => {
  const hero = FindFirstOf('DemoCharacter');
  if (!hero) return;
  const sprinting = !GetProperty(hero, 'bIsSprinting');
  SetProperty(hero, 'bIsSprinting', sprinting);
  say(`F5: sprinting ${sprinting ? 'on' : 'off'}`);
});
RegisterKeyBind('K', () => {
  const hero = FindFirstOf('DemoCharacter');
  if (!hero) return;
  const health = /** @type {number} */ (GetProperty(hero, 'Health'));
  SetProperty(hero, 'Health', Math.max(1, health - 25));
  say(`ctrl+shift+K: wounded, health ${GetProperty(hero, 'Health')}`);
}, { ctrl: true, shift: true });

// Delegate callbacks: bound to one character; a map load brings a new one.
/** @type {number[]} */
let bound = [];
function followHero() {
  for (const id of bound) UnbindDelegateCallback(id);
  bound = [];
  const hero = FindFirstOf('DemoCharacter');
  if (!hero) return;
  const name = GetProperty(hero, 'DisplayName');
  bound.push(BindDelegateCallback(hero, 'OnHealthChanged', (owner, params) => {
    const [health, delta] = /** @type {number[]} */ (params);
    say(`${name}'s health is ${health} (${delta >= 0 ? '+' : ''}${delta})`);
  }));
  bound.push(BindDelegateCallback(hero, 'OnDied', (owner, params) => {
    const killer = /** @type {UObject | null} */ (params[0]);
    say(`${name} died${killer ? ` at the hands of ${killer.GetName()}` : ''}`);
  }));
  say(`following ${name}: ${bound.every((id) => id >= 0) ? 'bound' : 'not bound'} (${bound.join(', ')})`);
}
followHero();
