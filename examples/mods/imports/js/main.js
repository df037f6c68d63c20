// An import graph across files: relative and bare specifiers, a folder above js/, and a module
// that two others import (it runs once).
import { greet } from './lib/greeting';
import { shout } from 'lib/shout.js';
import { version } from '../shared/version.js';
import { loads } from './lib/format';

print(greet('modder'));
print(shout('imports resolve against the importing file'));
print('shared/version.js says', version, '- format.js ran', loads(), 'time(s)');
