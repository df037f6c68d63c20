// A mod written in TypeScript: tsc compiles ts/ into js/, and the plug-in runs js/main.js. The
// import names the compiled file; the plug-in finds it beside this one.
import { readNumber, readStats, readString } from './hero.js';

const say = (text: string): void => print(`typescript: ${text}`);

const hero = FindFirstOf('DemoCharacter');
if (hero === null) {
  say('there is no DemoCharacter in this world');
} else {
  const name = readString(hero, 'DisplayName');
  const stats = readStats(hero);
  const crit = (stats.CritChance * 100).toFixed(0);
  say(`${name} is level ${stats.Level}, strength ${stats.Strength}, critical hits ${crit}%`);

  // CallFunction gives whatever the function returns: TakeDamage returns the new health.
  const health = CallFunction(hero, 'TakeDamage', 10);
  if (typeof health === 'number') {
    say(`${name} took 10 damage, health ${health} of ${readNumber(hero, 'MaxHealth')}`);
  }

  // Each broadcast of OnHealthChanged(NewHealth, Delta) arrives with its parameters.
  BindDelegateCallback(hero, 'OnHealthChanged', (_owner, [newHealth, delta]) => {
    say(`OnHealthChanged: health ${newHealth} (${delta})`);
  });

  // A timer: look at the health three times, then stop.
  let looks = 0;
  const watch = setInterval(() => {
    looks += 1;
    say(`look ${looks}: health ${readNumber(hero, 'Health')}`);
    if (looks === 3) {
      clearInterval(watch);
    }
  }, 600);
}

console.log('typescript: main.js loaded (console.log goes to standard output)');
