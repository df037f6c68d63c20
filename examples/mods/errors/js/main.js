// A mod whose top-level code throws: the error is reported with its stack, the load counts as
// failed, and the other mods run all the same.
function parseSettings(text) {
  return JSON.parse(text);
}

function loadSettings() {
  return parseSettings('{ not json');
}

print('errors mod: about to fail on purpose');
loadSettings();
print('never printed');
