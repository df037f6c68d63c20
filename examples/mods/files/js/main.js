// Reads and writes a file in the mod's own folder. The count survives between runs.
const path = getModsDirectory() + '/files/data/visits.txt';
const previous = Number(readFile(path) ?? '0');
const visits = previous + 1;
if (!writeFile(path, String(visits))) {
  print('could not write', path);
} else {
  print(`visit number ${visits}, kept in ${path}`);
  print('read back:', readFile(path));
}
print('readFile of a missing file gives', readFile(getModsDirectory() + '/files/data/missing.txt'));
