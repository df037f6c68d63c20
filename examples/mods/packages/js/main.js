// Packages from npm. `npm install` in this mod's folder puts them into its node_modules (the run
// command does it), and an import that names a package finds it there: its ES-module entry, from
// its package.json. p-limit imports a package of its own (yocto-queue), found the same way.
import camelCase from 'camelcase';
import pLimit from 'p-limit';

const hero = FindFirstOf('DemoCharacter');
const names = ['display name', 'max-health', 'is_alive'];

// At most two property reads at a time (they are quick here; a fetch would be a better reason).
const limit = pLimit(2);
const read = await Promise.all(
  names.map((name) =>
    limit(async () => {
      const property = camelCase(name, { pascalCase: true }).replace(/^Is/, 'bIs');
      return `${property} = ${hero ? GetProperty(hero, property) : '(no character)'}`;
    }),
  ),
);
print('packages: ' + read.join(', '));
