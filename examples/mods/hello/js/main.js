// The smallest mod: runs once when the game's engine is ready.
print("Hello from", Vorlin.version, "on", Vorlin.configuration);
print("print joins its arguments:", 1, true, null, { toString() { return "an object"; } });
console.log("console.log writes to the process's standard output, not to the host log");
