// Ostrel.JavaScript: the globals a mod's scripts can reach, for editors and for `tsc --checkJs`.
//
// Point a mod at this file with a jsconfig.json (see examples/mods/jsconfig.json) or with
// `/// <reference path=".../ostrel.d.ts" />` at the top of a script. Use it with the "ES2022" lib
// and without "DOM": the engine is not a browser, and the few web-style globals it has are
// declared here as it has them.
//
// Errors: a function throws `TypeError` for bad arguments, `ReferenceError` for something it was
// asked to find and could not, `InternalError` for a refused operation, an engine state or a
// caught fault, and `RangeError` for a byte value out of range. Safe mode and the circuit breakers
// (Hook, Timer, Fetch, Delegate) switch some functions off; each function says which.
//
// Every script runs on the host's event-loop thread under an execution budget of 6 ms per tick;
// a script that runs past it is interrupted with an `InternalError` "interrupted" that it cannot
// catch.

// ---------------------------------------------------------------------------------------------
// Engine objects and values

/**
 * An engine object (`UObject*`) as scripts see it. Wrappers come only from the API (searches,
 * property reads, calls, hooks, delegates, widgets): there is no `UObject` constructor. Each
 * read makes a new wrapper, so two wrappers of one object are not `===`; nothing is cached, every
 * method reads the object anew. A wrapper whose object has been destroyed is "stale": its
 * methods throw instead of crashing, and once a stale wrapper has been passed to an API function
 * it is empty for good ("Invalid UObject").
 */
interface UObject {
  /**
   * The object's full name: its class, a space, and its path.
   * @throws {TypeError} "Invalid UObject" when the wrapper is empty.
   * @throws {InternalError} "UObject pointer is stale (access violation)" when the object is gone.
   */
  GetFullName(): string;
  /**
   * The object's class, as a new wrapper, or `null` when it has none.
   * @throws {TypeError} "Invalid UObject".
   * @throws {InternalError} "UObject pointer is stale (access violation)".
   */
  GetClass(): UObject | null;
  /**
   * Whether the short name of the object's own class contains `className` (case-sensitive
   * substring). Super classes and interfaces are not walked: `IsA("Controller")` is true for a
   * PlayerController, `IsA("Actor")` is false for it; `IsA("")` is always true.
   * @param className part of a short class name, ASCII.
   * @throws {TypeError} "IsA requires a class name argument", "Invalid UObject", "Invalid class name".
   * @throws {InternalError} "UObject pointer is stale (access violation)".
   */
  IsA(className: string): boolean;
  /**
   * The object's address. Not tested for staleness: a stale wrapper still gives its old address.
   * @throws {TypeError} "Invalid UObject" when the wrapper is empty.
   */
  GetAddress(): number;
  /** Whether the wrapper holds an object whose memory can still be read. Never throws. */
  IsValid(): boolean;
  /**
   * The object's short name.
   * @throws {TypeError} "Invalid UObject".
   * @throws {InternalError} "UObject pointer is stale (access violation)".
   */
  GetName(): string;
  /**
   * Keeps the object from garbage collection (which destroys unreferenced transient objects,
   * such as `NewUObject` makes, at map loads and every 600 frames). The root lasts as long as
   * this wrapper: `RemoveFromRoot`, or the wrapper being collected, ends it.
   * @throws {TypeError} "Invalid UObject".
   * @throws {InternalError} "UObject pointer is stale", "AddToRoot: SEH exception".
   */
  AddToRoot(): void;
  /**
   * Ends the root that this wrapper's `AddToRoot` added; does nothing when this wrapper did not
   * root the object (another wrapper's or the game's root stays).
   * @throws {TypeError} "Invalid UObject".
   * @throws {InternalError} "UObject pointer is stale".
   */
  RemoveFromRoot(): void;
}

/**
 * A value read from engine memory (a property, a parameter, a return value):
 * strings, names and texts are strings; bools are booleans; numbers are numbers (64-bit integers
 * beyond 2^53 lose precision, unsigned ones above 2^63 - 1 come out negative); enums are their
 * numbers; object and interface references are `UObject` wrappers or `null`; structs are plain
 * objects of their own members; arrays are arrays. Maps, sets, delegates and weak, soft and lazy
 * references read as `null`, and so does anything that cannot be read.
 */
type PropertyValue = string | number | boolean | UObject | PropertyStruct | PropertyValue[] | null;

/** A struct read from engine memory: one member per field of the struct (not of its super struct). */
interface PropertyStruct {
  [member: string]: PropertyValue;
}

/**
 * A value to write into engine memory, converted by the kind of the target: any value becomes a
 * string, name or text through its string form; numbers go to numeric and enum properties; truth
 * values to bools; a `UObject` (or `null`, which clears it) to an object reference; an object to a
 * struct (only the members it names are written); an array to an array (resized to exactly its
 * length, at most 4096 elements). A value that does not fit its target writes nothing or zero.
 */
type PropertyInput = string | number | boolean | UObject | null | undefined | PropertyInput[] | PropertyStructInput;

/** Members to write into a struct; members left out keep their values. */
interface PropertyStructInput {
  [member: string]: PropertyInput;
}

/**
 * One parameter slot of the engine call that a hook runs in: handed to a hook callback, on the
 * event-loop thread, for each parameter the called function writes back (a non-const output
 * parameter). Writing it changes what the caller gets. It becomes invalid when an access faults
 * (or once the call it points into is over) and never becomes valid again.
 */
interface ParamRef {
  /** The slot's current value, or `null` when the reference is invalid. */
  get(): PropertyValue;
  /**
   * Writes the slot (converted as for `SetProperty`).
   * @returns `true` when the write was made, `false` when the reference is invalid or its memory
   * could no longer be written.
   * @throws {TypeError} "ParamRef.set requires 1 argument".
   */
  set(value: PropertyInput): boolean;
  /** The slot's value as text, or "[ParamRef invalid]". */
  toString(): string;
  /** Whether the reference still points at its slot. */
  isValid(): boolean;
}

/**
 * A parameter as a hook callback gets it: a `ParamRef` for an output parameter when the hook
 * runs at once on the event-loop thread; otherwise its value. When the hooked call ran on another
 * thread (the game thread, usually) the callback runs in a later tick with copies: strings,
 * string arrays (first 32 elements), numbers, booleans, objects, structs as parsed JSON (object
 * references as their path names, at most 64 members and 32 array elements), `null` for the rest.
 */
type HookParameter = PropertyValue | ParamRef;

/**
 * Called before (pre) or after (post) a hooked engine function runs.
 * @param context the object the function runs on, or `null` (also when the hooked call ran on
 * another thread and the object was destroyed before the callback ran).
 * @param params the function's parameters in declaration order (at most 32; the return value is
 * never among them).
 * @param returnValue the address of the return-value buffer when the hook runs at once on the
 * event-loop thread; `undefined` when it runs later from a copy.
 * What the callback returns is ignored. Failures count against the Hook circuit breaker.
 */
type HookCallback = (context: UObject | null, params: HookParameter[], returnValue: bigint | undefined) => void;

/** A `[pre_id, post_id]` pair naming one hook registration, for `UnregisterHook`. */
type HookIds = [preId: number, postId: number];

/** A function the engine calls with no arguments; what it returns is ignored. */
type PlainCallback = (...args: never[]) => unknown;

// ---------------------------------------------------------------------------------------------
// Log and version

/**
 * Writes its arguments, each converted to a string and joined by single spaces, as one line to
 * the host's log ("[Ostrel.JavaScript] ..."). An argument that cannot be converted adds nothing.
 * `console.log` writes to the process's standard output instead.
 */
declare function print(...values: unknown[]): void;

/** The plug-in's version information. */
declare var Vorlin: {
  /** The plug-in's version, "1.0.0". */
  readonly version: string;
  /** The build configuration, "Game__Shipping__Win64". */
  readonly configuration: string;
};

// ---------------------------------------------------------------------------------------------
// Finding and creating objects

/**
 * The first live object of a class, found by the class's short name (instances of subclasses
 * count).
 * @param className short class name, ASCII: "PlayerController", "DemoCharacter".
 * @returns a wrapper, or `null` when there is none or the search faulted (a fault is recorded in
 * `__Ostrel_LastObjectSearchFailure__`).
 * @throws {TypeError} "FindFirstOf requires a class name argument", "Invalid class name".
 */
declare function FindFirstOf(className: string): UObject | null;

/**
 * Every live object of a class, by short class name, in the host's order.
 * @returns an array of wrappers, empty when there are none or the search faulted (a fault is
 * recorded in `__Ostrel_LastObjectSearchFailure__`); a null object the host lists stays `null`.
 * @throws {TypeError} "FindAllOf requires a class name argument", "Invalid class name".
 */
declare function FindAllOf(className: string): Array<UObject | null>;

/**
 * Every actor whose class (or a super class) implements an interface, each once. Actors whose
 * class cannot be examined are skipped and counted in the log line.
 * @param interfacePath the interface class's path: "/Script/DemoGame.DemoInteractable".
 * @returns actor wrappers, empty when the actor search faulted.
 * @throws {TypeError} "FindAllActorsWithInterface requires an interface path argument",
 * "Invalid interface path".
 * @throws {ReferenceError} "Interface class not found" when the path names no class (it is
 * loaded when it is not in memory yet).
 */
declare function FindAllActorsWithInterface(interfacePath: string): UObject[];

/**
 * An object in memory by its full path: "/Game/Maps/Lobby.Lobby:PersistentLevel.DemoCharacter_0".
 * Loads nothing.
 * @returns a wrapper, or `null`.
 * @throws {TypeError} "StaticFindObject requires an object path argument", "Invalid object path".
 */
declare function StaticFindObject(objectPath: string): UObject | null;

/**
 * An object by its full path, loading the asset through the asset registry when it is not in
 * memory: "/Game/UI/WBP_MainMenu.WBP_MainMenu". For a path ending in "_C" whose class cannot be
 * loaded, gives the asset without the suffix (the blueprint rather than its class).
 * @returns a wrapper, or `null` (also for an empty path).
 * @throws {TypeError} "LoadObject requires an object path argument", "Invalid object path".
 */
declare function LoadObject(objectPath: string): UObject | null;

/**
 * Widget blueprints whose generated class is a concrete user widget implementing an interface,
 * from the asset registry, each class once.
 * @param interfacePath the interface class's path.
 * @param packageRoot only packages whose name begins with this (case-sensitive); "/Game" when
 * absent, `null` or empty.
 * @returns one entry per widget class; empty when the asset registry is unavailable or the scan
 * faulted.
 * @throws {TypeError} "ScanBlueprintWidgetsByInterface requires an interface path argument",
 * "Invalid interface path", "Second argument must be a string when provided".
 * @throws {ReferenceError} "Interface class not found".
 * @throws {InternalError} "ScanBlueprintWidgetsByInterface failed due to exception".
 */
declare function ScanBlueprintWidgetsByInterface(interfacePath: string, packageRoot?: string | null): WidgetScanEntry[];

/** One widget class found by `ScanBlueprintWidgetsByInterface`. */
interface WidgetScanEntry {
  /** Path of the generated class: "/Game/UI/WBP_InteractPrompt.WBP_InteractPrompt_C". */
  classPath: string;
  /** The asset's package: "/Game/UI/WBP_InteractPrompt". */
  packageName: string;
  /** The asset's name: "WBP_InteractPrompt". */
  assetName: string;
  /** The asset's object path (package "." asset), or "". */
  objectPath: string;
  /** Short name of the asset's class ("WidgetBlueprint"), or "". */
  assetClass: string;
}

/**
 * Makes a new object on the game thread (waiting for it, at most 15 s). The object is transient
 * and not rooted: garbage collection destroys it unless something references it or a script
 * calls `AddToRoot`.
 * @param objectClass the class, as a path ("/Script/DemoGame.DemoFixture") or a class wrapper.
 * @param outer the new object's outer, or `null` for none.
 * @throws {TypeError} "NewUObject requires at least 2 arguments: class (string or UObject), outer",
 * "Invalid class path string", "First argument must be a class path string or UClass object".
 * @throws {ReferenceError} "Class not found".
 * @throws {InternalError} "NewUObject: UClass pointer is stale", "NewUObject: outer UObject pointer
 * is stale", "StaticConstructObject_Internal failed on game thread" (also after the 15 s wait),
 * "StaticConstructObject_Internal failed (SEH or null result)".
 */
declare function NewUObject(objectClass: string | UObject, outer: UObject | null): UObject;

/** What `__Ostrel_LastObjectSearchFailure__` holds after a class search faulted. */
interface ObjectSearchFailure {
  /** The search that faulted. */
  operation: "FindFirstOf" | "FindAllOf";
  /** The class name it was given. */
  query: string;
  /** The fault's exception code: 3221225477 (0xC0000005) for an access violation. */
  sehCode: number;
}

/**
 * The last `FindFirstOf` or `FindAllOf` whose search faulted, which tells a faulted search from
 * an empty one. Absent until the first fault; replaced by each later fault, never cleared.
 */
declare var __Ostrel_LastObjectSearchFailure__: ObjectSearchFailure | undefined;

// ---------------------------------------------------------------------------------------------
// Properties

/**
 * Reads a property of an object by name, or a member of a struct property by a dotted path
 * ("Stats.Strength"). Paths do not follow object references or index arrays.
 * @returns the value (see `PropertyValue`), or `null` when the path names nothing.
 * @throws {TypeError} "GetProperty requires 2 arguments: uobject, propertyName",
 * "First argument must be a UObject" (also for a stale wrapper), "Second argument must be a
 * property name string".
 */
declare function GetProperty(object: UObject, propertyName: string): PropertyValue;

/**
 * Writes a property (or a struct member, by dotted path), converting the value by the property's
 * kind (see `PropertyInput`).
 * @returns `true` when the path named a property and the write was made, `false` when it names
 * nothing. Writes that convert to nothing are logged, not reported here.
 * @throws {TypeError} "SetProperty requires 3 arguments: uobject, propertyName, value",
 * "First argument must be a UObject", "Second argument must be a property name string".
 */
declare function SetProperty(object: UObject, propertyName: string, value: PropertyInput): boolean;

/** The same as `GetProperty`, which takes dotted paths too; errors name `GetProperty`. */
declare function GetPropertyPath(object: UObject, propertyPath: string): PropertyValue;

/** The same as `SetProperty`, which takes dotted paths too; errors name `SetProperty`. */
declare function SetPropertyPath(object: UObject, propertyPath: string, value: PropertyInput): boolean;

/**
 * Writes several properties: each own entry of `patch` (name or dotted path → value) goes
 * through `SetProperty`. Entries whose value is `undefined` are skipped.
 * @returns how many entries were written and how many named nothing.
 * @throws {TypeError} "ApplyObjectPatch requires 2 arguments: uobject, patchObject",
 * "First argument must be a UObject", "Second argument must be an object".
 * @throws {InternalError} "ApplyObjectPatch could not enumerate patch object".
 */
declare function ApplyObjectPatch(object: UObject, patch: PropertyStructInput): ObjectPatchResult;

/** The outcome of `ApplyObjectPatch`. */
interface ObjectPatchResult {
  /** Entries whose path named a property. */
  applied: number;
  /** Entries whose path named nothing. */
  failed: number;
  /** `true` when nothing failed (also when nothing was applied). */
  __success: boolean;
}

// ---------------------------------------------------------------------------------------------
// Calling engine functions

/**
 * Calls an engine function of an object (looked up by name along its class chain) with
 * positional arguments, on the event-loop thread. A network function (an RPC) is queued for the
 * game thread instead and gives `true` at once. Missing arguments leave their parameters zero;
 * extra ones are ignored; arrays, maps and interfaces cannot be passed (they stay zero).
 * @param functionName the function's name, ASCII: "TakeDamage".
 * @returns the return value, or `true` when the function has none (or was queued).
 * @throws {TypeError} "CallFunction requires at least 2 arguments: object, functionName [, ...args]",
 * "First argument must be a UObject", "Second argument must be a function name string".
 * @throws {ReferenceError} "Function not found on object".
 * @throws {InternalError} "ProcessEvent crashed (SEH exception caught)" when the call faulted,
 * "Failed to allocate params memory", "CallFunction: parameter fill crashed (SEH)".
 */
declare function CallFunction(object: UObject, functionName: string, ...args: PropertyInput[]): PropertyValue;

/**
 * Calls an engine function like `CallFunction` and gives every output parameter and the return
 * value, by parameter name. Network functions are refused.
 * @throws {TypeError} "CallFunctionEx requires at least 2 arguments: object, functionName [, ...args]",
 * "First argument must be a UObject", "Second argument must be a function name string".
 * @throws {ReferenceError} "Function not found on object".
 * @throws {InternalError} "CallFunctionEx does not support net functions", "ProcessEvent crashed
 * (SEH exception caught)", "Failed to allocate params memory", "CallFunctionEx: parameter fill
 * crashed (SEH)".
 */
declare function CallFunctionEx(object: UObject, functionName: string, ...args: PropertyInput[]): CallFunctionExResult;

/**
 * The outputs of a `CallFunctionEx` call: one member per output parameter and for the return
 * value (under the name the engine gives its return parameter, "ReturnValue" usually).
 */
interface CallFunctionExResult {
  /** Always `true`: a failed call throws. */
  readonly __success: true;
  /** Whether any output was set; absent for a function without parameters. */
  readonly __hasOutputs?: boolean;
  readonly [output: string]: PropertyValue | undefined;
}

// ---------------------------------------------------------------------------------------------
// Hooks

/**
 * Runs callbacks before and after an engine function whenever it runs. A call on the event-loop
 * thread (a script's own `CallFunction`) runs them at once, with `ParamRef`s for the output
 * parameters; calls on other threads run them in the next tick with copied values.
 * @param functionPath the function's path: "/Script/DemoGame.DemoCharacter:TakeDamage".
 * @param preCallback runs before the function; `null` or `undefined` for none.
 * @param postCallback runs after it; `null` or `undefined` for none.
 * @returns the ids for `UnregisterHook`.
 * @throws {TypeError} "RegisterHook requires at least 2 arguments: function_name, pre_callback
 * [, post_callback]", "Invalid function name", "Second argument must be a callback function or
 * null", "Third argument must be a callback function or null".
 * @throws {ReferenceError} "UFunction not found".
 * @throws {InternalError} "Hook registration disabled in safe mode", "Hook subsystem disabled by
 * circuit breaker", "RegisterHook failed due to exception".
 */
declare function RegisterHook(
  functionPath: string,
  preCallback: HookCallback | null | undefined,
  postCallback?: HookCallback | null,
): HookIds;

/**
 * `RegisterHook` for a function given as a wrapper (any object is taken as the function).
 * @throws {TypeError} "HookUFunction requires at least 2 arguments: ufunction, pre_callback
 * [, post_callback]", "First argument must be a UFunction object", and the callback errors of
 * `RegisterHook`.
 * @throws {InternalError} "Hook registration disabled in safe mode", "Hook subsystem disabled by
 * circuit breaker", "HookUFunction failed due to exception".
 */
declare function HookUFunction(
  ufunction: UObject,
  preCallback: HookCallback | null | undefined,
  postCallback?: HookCallback | null,
): HookIds;

/**
 * Removes the first hook whose pre id is `preId` or whose post id is `postId`; queued calls of
 * it are dropped.
 * @returns whether a hook was removed.
 * @throws {TypeError} "UnregisterHook requires 2 arguments: pre_id, post_id", "First argument must
 * be a number (pre_id)", "Second argument must be a number (post_id)".
 * @throws {InternalError} "UnregisterHook failed due to exception".
 */
declare function UnregisterHook(preId: number, postId: number): boolean;

/**
 * A hook on a function that may not exist yet: it is activated at once when the function is
 * found, and again each time the engine binds a function of that path (when its class loads).
 * Each activation is a `RegisterHook` with these callbacks.
 * @param functionPath the function's path, compared exactly.
 * @returns `[bindId, bindId]` (the same id twice; `[0, 0]` for an empty path).
 * @throws {TypeError} "RegisterBindHook requires at least 2 arguments: function_name, pre_callback
 * [, post_callback]", "Invalid function name", and the callback errors of `RegisterHook`.
 * @throws {InternalError} "Hook registration disabled in safe mode", "Hook subsystem disabled by
 * circuit breaker", "RegisterBindHook failed due to exception".
 */
declare function RegisterBindHook(
  functionPath: string,
  preCallback: HookCallback | null | undefined,
  postCallback?: HookCallback | null,
): [bindId: number, sameBindId: number];

/**
 * Removes the first bind hook whose id is either argument, with its current activation.
 * @returns whether one was removed.
 * @throws {TypeError} "UnregisterBindHook requires 2 arguments: bind_id, bind_id", "First argument
 * must be a number (bind_id)", "Second argument must be a number (bind_id)".
 * @throws {InternalError} "UnregisterBindHook failed due to exception".
 */
declare function UnregisterBindHook(bindId: number, sameBindId: number): boolean;

/**
 * Calls back, in the next tick, for every ProcessEvent call of one function (on any thread, the
 * script's own calls included), with its string parameters. Watches last until the engine stops;
 * every watch of a function gets each call, in the order the watches were added.
 * @param functionPath the function's path.
 * @param callback gets the object the function ran on (or `null`) and one element per parameter
 * (at most 8): the first 511 characters of a string, name or text, `null` for any other kind.
 * Failures count against the Hook circuit breaker.
 * @returns the watch's index, or -1 when the function is not found.
 * @throws {TypeError} "RegisterProcessEventWatch requires 2 arguments: function_name, callback",
 * "First argument must be a string", "Second argument must be a function".
 * @throws {InternalError} "No mod context".
 */
declare function RegisterProcessEventWatch(functionPath: string, callback: ProcessEventWatchCallback): number;

/** Called for a watched ProcessEvent call; the third argument is always `undefined`. */
type ProcessEventWatchCallback = (object: UObject | null, params: Array<string | null>, unused: undefined) => void;

/**
 * Calls back, in a later tick, for every object constructed from now on whose class is the named
 * class or derives from it (a short class name, as `FindFirstOf` takes it).
 * @param callback gets the new object (`null` when it was destroyed before the tick), an empty
 * array and `undefined`. Failures count against the Hook circuit breaker.
 * @throws {TypeError} "NotifyOnNewObject requires 2 arguments: class_name, callback", "Invalid
 * class name", "Second argument must be a callback function".
 */
declare function NotifyOnNewObject(className: string, callback: NewObjectCallback): void;

/** Called for a new object; the second argument is always empty, the third `undefined`. */
type NewObjectCallback = (object: UObject | null, params: [], unused: undefined) => void;

// ---------------------------------------------------------------------------------------------
// Map loads

/** What a map-load callback gets; a new object for each callback. */
interface LoadMapEvent<Phase extends "pre" | "post" = "pre" | "post"> {
  /** "pre" before the engine loads the map, "post" after. */
  phase: Phase;
  /** The map's name as the URL gives it: "/Game/Maps/Arena". */
  map: string;
  /** The host of a client's travel, or "". */
  host: string;
  /** The URL's portal, or "". */
  portal: string;
  /** The URL's redirect address, or "". */
  redirectUrl: string;
  /** The load's error ("Failed to load package '...'"), or "". */
  error: string;
  /** Whether the load is a client's travel with a pending net game. */
  hasPendingNetGame: boolean;
}

/**
 * Calls back, in the tick after it happens, before each map load. Scripts cannot change the
 * load. Failures count against the Hook circuit breaker.
 * @returns the callback's id (1 or more) for `UnregisterLoadMapHook`.
 * @throws {TypeError} "RegisterLoadMapPreHook requires 1 argument: callback", "First argument must
 * be a callback function".
 * @throws {InternalError} "Hook registration disabled in safe mode", "Hook subsystem disabled by
 * circuit breaker", "LoadMap callback registration failed".
 */
declare function RegisterLoadMapPreHook(callback: (event: LoadMapEvent<"pre">) => void): number;

/**
 * Calls back, in the tick after it happens, after each map load (also a failed one, with its
 * `error`).
 * @returns the callback's id (1 or more) for `UnregisterLoadMapHook`.
 * @throws {TypeError} "RegisterLoadMapPostHook requires 1 argument: callback", "First argument must
 * be a callback function".
 * @throws {InternalError} "Hook registration disabled in safe mode", "Hook subsystem disabled by
 * circuit breaker", "LoadMap callback registration failed".
 */
declare function RegisterLoadMapPostHook(callback: (event: LoadMapEvent<"post">) => void): number;

/**
 * Removes a map-load callback of either phase.
 * @returns whether one was removed.
 * @throws {TypeError} "UnregisterLoadMapHook requires 1 argument: callbackId", "First argument must
 * be a number (callbackId)".
 * @throws {InternalError} "UnregisterLoadMapHook failed due to exception".
 */
declare function UnregisterLoadMapHook(callbackId: number): boolean;

// ---------------------------------------------------------------------------------------------
// Keys

/** A letter key. */
type KeyLetter =
  | "A" | "B" | "C" | "D" | "E" | "F" | "G" | "H" | "I" | "J" | "K" | "L" | "M"
  | "N" | "O" | "P" | "Q" | "R" | "S" | "T" | "U" | "V" | "W" | "X" | "Y" | "Z";
/** A digit. */
type KeyDigit = "0" | "1" | "2" | "3" | "4" | "5" | "6" | "7" | "8" | "9";
/** The named keys, as the plug-in spells them; any letter case works. */
type KeyNamed =
  | "ESCAPE" | "ESC" | "SPACE" | "ENTER" | "RETURN" | "TAB" | "BACKSPACE" | "DELETE" | "DEL"
  | "INSERT" | "INS" | "HOME" | "END" | "PAGEUP" | "PAGEDOWN" | "UP" | "DOWN" | "LEFT" | "RIGHT"
  | "NUMLOCK" | "CAPSLOCK" | "SCROLLLOCK" | "PAUSE" | "PRINTSCREEN";
/** The named keys of two words, as they are usually written. */
type KeyNamedCamel = "BackSpace" | "PageUp" | "PageDown" | "NumLock" | "CapsLock" | "ScrollLock" | "PrintScreen";
/** A function key, F1 to F12. */
type KeyFunctionNumber = "1" | "2" | "3" | "4" | "5" | "6" | "7" | "8" | "9" | "10" | "11" | "12";

/**
 * A key name for `RegisterKeyBind`: a letter, a digit, F1 to F12, a named key, or NUM0 to NUM9
 * (the numeric keypad). Names are compared without regard to case; upper, lower and capitalised
 * spellings are declared.
 */
type KeyName =
  | KeyLetter | Lowercase<KeyLetter> | KeyDigit
  | `${"F" | "f"}${KeyFunctionNumber}`
  | KeyNamed | Lowercase<KeyNamed> | Capitalize<Lowercase<KeyNamed>> | KeyNamedCamel
  | `${"NUM" | "Num" | "num"}${KeyDigit}`;

/** Modifier keys that must be held; only the value `true` turns one on. */
interface KeyModifiers {
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
}

/**
 * Calls back, in the next tick, each time a key goes down (with the modifiers held). The callback
 * runs without an execution budget. Bindings last until the engine stops; there is no removal.
 * Failures count against the Hook circuit breaker, which does not stop key binds.
 * @returns `true`.
 * @throws {TypeError} "RegisterKeyBind requires at least 2 arguments: key, callback [, modifiers]",
 * "First argument must be a key name string", "Invalid key name", "Second argument must be a
 * callback function".
 * @throws {InternalError} "RegisterKeyBind failed due to exception".
 */
declare function RegisterKeyBind(key: KeyName, callback: () => void, modifiers?: KeyModifiers | null): boolean;

// ---------------------------------------------------------------------------------------------
// Delegates

/**
 * Adds an engine binding (an object and the name of one of its functions) to a multicast
 * delegate; broadcasting then calls that function. No script runs.
 * @param delegateOwner the object that has the delegate property.
 * @param delegateName the delegate property's name: "OnHealthChanged".
 * @param targetObject the object whose function is called.
 * @param functionName the function's name (not checked to exist).
 * @returns whether the delegate was found and bound.
 * @throws {TypeError} "BindDelegate requires 4 arguments: delegateOwner, delegateName,
 * targetObject, functionName", "First argument must be a UObject (delegate owner)", "Second
 * argument must be a string (delegate name)", "Third argument must be a UObject (target object)",
 * "Fourth argument must be a string (function name)".
 */
declare function BindDelegate(
  delegateOwner: UObject,
  delegateName: string,
  targetObject: UObject,
  functionName: string,
): boolean;

/**
 * Removes an engine binding that `BindDelegate` added.
 * @returns whether the delegate was found.
 * @throws {TypeError} as `BindDelegate`, with "UnbindDelegate requires 4 arguments: delegateOwner,
 * delegateName, targetObject, functionName".
 */
declare function UnbindDelegate(
  delegateOwner: UObject,
  delegateName: string,
  targetObject: UObject,
  functionName: string,
): boolean;

/**
 * Empties a multicast delegate's invocation list.
 * @returns whether the delegate was found.
 * @throws {TypeError} "ClearDelegate requires 2 arguments: delegateOwner, delegateName", "First
 * argument must be a UObject", "Second argument must be a string".
 */
declare function ClearDelegate(delegateOwner: UObject, delegateName: string): boolean;

/**
 * Called when a delegate is broadcast, with the owner, the broadcast's parameters and, when the
 * broadcast ran on the event-loop thread, the return slot (`undefined` otherwise). Failures
 * count against the Delegate circuit breaker.
 */
type DelegateCallback = (delegateOwner: UObject, params: HookParameter[], returnValue: bigint | undefined) => void;

/**
 * Runs a script callback whenever a multicast delegate of an object is broadcast (from the game
 * thread: in the next tick), after the engine bindings.
 * @returns the callback's id (0 or more) for `UnbindDelegateCallback`, or -1 when it could not be
 * bound: the delegate was not found, binding failed, or safe mode or the Delegate circuit breaker
 * is on (then the arguments are not checked at all).
 * @throws {TypeError} "BindDelegateCallback requires 3 arguments: delegateOwner, delegateName,
 * callback", "First argument must be a UObject (delegate owner)", "Second argument must be a
 * string (delegate name)", "Third argument must be a function (callback)".
 */
declare function BindDelegateCallback(delegateOwner: UObject, delegateName: string, callback: DelegateCallback): number;

/**
 * Removes a callback that `BindDelegateCallback` bound.
 * @returns whether the id was bound (an id that does not convert to a number gives `false`).
 * @throws {TypeError} "UnbindDelegateCallback requires 1 argument: callbackId".
 */
declare function UnbindDelegateCallback(callbackId: number): boolean;

// ---------------------------------------------------------------------------------------------
// Timers and the execution budget

/**
 * Calls `callback` once, in the first tick at least `delay` ms from now (never synchronously).
 * Timers fire only in ticks, so their resolution is the host's update rate. Failures count against
 * the Timer circuit breaker, which cancels every timer when it opens.
 * @param callback called with no arguments.
 * @param delay milliseconds; negative counts as 0.
 * @returns the timer's id, for `clearTimeout` (or `clearInterval`: either clears either).
 * @throws {TypeError} "setTimeout requires 2 arguments: callback, delay", "First argument must be a
 * callback function", "Second argument must be a number (delay in ms)".
 * @throws {InternalError} "Timer subsystem disabled by circuit breaker".
 */
declare function setTimeout(callback: PlainCallback, delay: number): number;

/**
 * Calls `callback` every `interval` ms (at least 10), counted from each firing, until cleared.
 * @param callback called with no arguments.
 * @returns the timer's id.
 * @throws {TypeError} "setInterval requires 2 arguments: callback, interval", "First argument must
 * be a callback function", "Second argument must be a number (interval in ms)".
 * @throws {InternalError} "Timer subsystem disabled by circuit breaker".
 */
declare function setInterval(callback: PlainCallback, interval: number): number;

/** Cancels a timeout or an interval; an unknown or missing id does nothing. */
declare function clearTimeout(id?: number | null): void;

/** Cancels an interval or a timeout; an unknown or missing id does nothing. */
declare function clearInterval(id?: number | null): void;

/**
 * Runs `callback` under an execution budget of its own, then puts the caller's budget back.
 * @param budgetMs the callback's budget in ms; 0, negative or NaN runs it without any deadline.
 * @returns what the callback returns; what it throws (the budget's interrupt too) propagates.
 * @throws {TypeError} "__withExecBudget requires 2 arguments: budgetMs, callback", "First argument
 * must be a number (budgetMs)", "Second argument must be a callback function".
 * @throws {InternalError} "__withExecBudget failed due to exception" when the callback faulted.
 */
declare function __withExecBudget<T>(budgetMs: number, callback: () => T): T;

// ---------------------------------------------------------------------------------------------
// HTTP

/**
 * Request headers: each entry becomes a "name: value" line. Entries whose name or value cannot be
 * text, or would break the line, are left out.
 */
interface FetchHeaders {
  [name: string]: string | number | boolean;
}

/** The options of `fetch` and `fetchSync`. */
interface FetchOptions {
  /** The HTTP method, upper-cased; "GET" by default. */
  method?: string;
  /**
   * Request headers. An Accept header and "text/event-stream" anywhere in the headers make a
   * streamed response.
   */
  headers?: FetchHeaders;
  /**
   * The body, as text (objects are not serialised: use `JSON.stringify`). Sent only with POST,
   * PUT and PATCH.
   */
  body?: string | number | boolean | null;
}

/** Options that ask for an event stream: `fetch` then gives a `StreamedFetchResponse`. */
interface StreamingFetchOptions extends FetchOptions {
  headers: FetchHeaders & ({ Accept: "text/event-stream" } | { accept: "text/event-stream" });
}

/** What `fetch` resolves with; the body is whole unless an event stream was asked for. */
interface FetchResponseBase {
  /** Whether the status is 2xx. An HTTP error status is not a failure. */
  readonly ok: boolean;
  /** The HTTP status code (redirects are not followed: a 302 stays a 302). */
  readonly status: number;
  /** "OK" for 200, "Not Found" for 404, "Server Error" for 500 and above, "" otherwise. */
  readonly statusText: string;
  /** The body as text; for a stream, what has arrived so far. */
  text(): Promise<string>;
  /**
   * The body parsed as JSON; for a stream, what has arrived so far.
   * @throws {SyntaxError} at once (not through the promise) when the body is not JSON.
   */
  json(): Promise<any>;
}

/** A response whose body arrived whole. */
interface FetchResponse extends FetchResponseBase {
  /** The body as text, up to its first zero byte. */
  readonly body: string;
}

/** A response to a request that asked for an event stream: its body arrives in chunks. */
interface StreamedFetchResponse extends FetchResponseBase {
  readonly body: FetchBodyStream;
}

/** The body of a streamed response. */
interface FetchBodyStream {
  readonly __fetchId: number;
  /**
   * A reader of the body's bytes. Several readers of one body share its bytes.
   * @throws {TypeError} "ReadableStream.getReader called on an invalid fetch body".
   */
  getReader(): FetchStreamReader;
}

/** Hands out a streamed body's bytes as they arrive. */
interface FetchStreamReader {
  readonly __fetchId: number;
  /**
   * The bytes that arrived since the last read (chunks that arrived before a read come out of it
   * together), or `done` once the body has ended. Rejects with the request's failure text when
   * the stream broke off, or "fetch stream not found".
   * @throws {TypeError} "ReadableStream reader is missing fetch id".
   * @throws {InternalError} "No JSMod".
   */
  read(): Promise<FetchReadResult>;
}

/** One `read()` of a streamed body. */
type FetchReadResult = { done: false; value: Uint8Array } | { done: true; value: undefined };

/**
 * Makes an HTTP or HTTPS request on the plug-in's fetch worker and settles in a tick. Requests run
 * side by side (at most 32 at once, of which 24 streams; the rest wait in order), so two requests
 * may settle in either order; a streamed response always resolves before its first chunk is
 * read. Requests go out as "Vorlin-JS/1.0" over HTTP/1.1; certificates are checked; redirects are
 * returned as they are. Stopping the engine ends every request in progress and settles nothing.
 * @param url "http://..." or "https://...".
 * @returns a promise of the response; it rejects with an `Error` whose message is the failure
 * ("Invalid URL encoding", "Failed to parse URL", "WinHttpSendRequest failed",
 * "WinHttpReceiveResponse failed", "fetch exception: response body larger than 67108864 bytes",
 * ...).
 * @throws {TypeError} "fetch requires at least 1 argument (url)", "fetch: url must be a string".
 * @throws {InternalError} "No JSMod", "Fetch subsystem disabled by circuit breaker", "fetch
 * refused: too many requests waiting (at most 4096 requests and 134217728 bytes)" (nothing is
 * queued).
 */
declare function fetch(url: string, options: StreamingFetchOptions): Promise<StreamedFetchResponse>;
declare function fetch(url: string, options?: (FetchOptions & { headers?: undefined }) | null): Promise<FetchResponse>;
declare function fetch(
  url: string,
  options?: FetchOptions | null,
): Promise<FetchResponse | StreamedFetchResponse>;

/** What `fetchSync` returns. */
interface SyncFetchResponse {
  /** Whether the status is 2xx. */
  ok: boolean;
  /** The HTTP status code. */
  status: number;
  /** The whole body as text. */
  body: string;
}

/**
 * Makes the request of `fetch` on the script's own thread and waits for the whole answer (the
 * host waits too), 30 s at most in all. Never streams.
 * @throws {InternalError} the failure text of `fetch` ("Failed to parse URL", ...; past 30 s the
 * text of the step it was in, "WinHttpReadData failed" while reading the body), "No JSMod",
 * "Fetch subsystem disabled by circuit breaker".
 * @throws {TypeError} "fetchSync requires at least 1 argument (url)", "fetchSync: url must be a
 * string".
 */
declare function fetchSync(url: string, options?: FetchOptions | null): SyncFetchResponse;

/** Turns bytes into text. */
interface TextDecoder {
  readonly encoding: "utf-8";
  readonly fatal: false;
  readonly ignoreBOM: false;
  /**
   * Decodes bytes as UTF-8: a typed array's own bytes or a whole ArrayBuffer. Nothing, `null` or
   * `undefined` give ""; any other value gives its string form. A leading byte-order mark stays.
   * @throws {TypeError} "TextDecoder.decode expects a Uint8Array, ArrayBuffer, or string".
   */
  decode(input?: ArrayBufferView | ArrayBuffer | string | null): string;
}

/** A UTF-8 decoder, with or without `new`; its arguments are accepted and ignored. */
declare var TextDecoder: {
  new (label?: string, options?: { fatal?: boolean; ignoreBOM?: boolean }): TextDecoder;
  (label?: string, options?: { fatal?: boolean; ignoreBOM?: boolean }): TextDecoder;
};

// ---------------------------------------------------------------------------------------------
// Files and downloads

/**
 * Reads a whole file as UTF-8 text. Relative paths are relative to the game process's current
 * directory; `getModsDirectory()` gives an absolute base.
 * @returns the content ("" for an empty file), or `null` when the file is missing, cannot be
 * read, is not a regular file (a pipe, a device: refused without waiting) or the path holds a
 * zero byte.
 * @throws {TypeError} "readFile requires 1 argument: path", "Invalid path argument".
 * @throws {InternalError} "out of memory" for a file whose text could not fit the runtime's
 * memory (over 200 MiB), before it is read.
 */
declare function readFile(path: string): string | null;

/**
 * Writes `content` (its string form, as UTF-8) to a file, replacing it, and creates missing
 * directories. A regular file is replaced only once all of the new content is safely written
 * (through a temporary file beside it), so a failed write leaves the earlier content whole.
 * @returns whether all of it reached the file; false also when the path holds a zero byte.
 * @throws {TypeError} "writeFile requires 2 arguments: path, content", "Invalid path argument",
 * "Invalid content argument".
 */
declare function writeFile(path: string, content: string | number | boolean | bigint): boolean;

/**
 * The host's mods directory, with forward slashes and no trailing one.
 * @throws {InternalError} "Could not get JSMod instance", "getModsDirectory failed".
 */
declare function getModsDirectory(): string;

/**
 * The game's directory (two levels above the game executable's), with forward slashes.
 * @throws {InternalError} "getGameDirectory failed".
 */
declare function getGameDirectory(): string;

/** The options of `downloadFile` and `downloadFileSync`. */
interface DownloadOptions {
  /**
   * Milliseconds to wait for the connection (plus 5 s for the name), for sending, and for each
   * part of the answer. A value that is not a positive integer keeps 30000.
   */
  timeoutMs?: number | null;
  /** Request headers, as for `fetch`. */
  headers?: FetchHeaders;
}

/** How a download ended. A failed download is not an exception: `ok` is false. */
interface DownloadResult {
  /** Whether the file is in place. */
  ok: boolean;
  /** The HTTP status, 0 when no answer came. */
  status: number;
  /** The bytes received into the temporary file. */
  bytesWritten: number;
  /** The target path as it was given. */
  path: string;
  /**
   * "" on success; otherwise "HTTP 404", "Empty response body", "Failed to create output
   * directory", "Failed to open output file", "Failed to write downloaded data", "Failed to
   * finalize downloaded file", or a request failure as for `fetch`.
   */
  error: string;
}

/**
 * Saves the body of a GET to a file, on the plug-in's download worker. The body goes to
 * `path + ".download"` and replaces the target only after a complete 2xx answer with a body, so a
 * failed download leaves no partial file and keeps an earlier one. Missing directories are made.
 * @returns a promise of the result; it resolves also when the download failed, and rejects only
 * when the Fetch circuit breaker opened before delivery.
 * @throws {TypeError} "downloadFile requires 2 arguments: url, path", "downloadFile: url must be a
 * string", "downloadFile: path must be a string" (also for empty strings).
 * @throws {InternalError} "No JSMod", "Fetch subsystem disabled by circuit breaker",
 * "downloadFile refused: too many requests waiting (at most 4096 requests and 134217728 bytes)"
 * (nothing is queued).
 */
declare function downloadFile(url: string, path: string, options?: DownloadOptions | null): Promise<DownloadResult>;

/**
 * `downloadFile` on the script's own thread, waiting for the whole download, `timeoutMs` at most
 * in all. Not stopped by the Fetch circuit breaker.
 * @throws {TypeError} "downloadFileSync requires 2 arguments: url, path", "downloadFileSync: url
 * must be a string", "downloadFileSync: path must be a string".
 */
declare function downloadFileSync(url: string, path: string, options?: DownloadOptions | null): DownloadResult;

// ---------------------------------------------------------------------------------------------
// Sound

/** The options of `playSoundFile`. */
interface SoundOptions {
  /** Return at once and play in the background (default `true`); `false` blocks every script until the sound ends. */
  async?: boolean | null;
  /** Repeat until stopped (default `false`); plays in the background. */
  loop?: boolean | null;
  /** Fail instead of interrupting a sound that is playing (default `false`). */
  noStop?: boolean | null;
}

/**
 * Plays a WAV file, replacing the sound that is playing (one at a time per process).
 * @returns whether it plays; a missing or unplayable file gives `false` and plays nothing.
 * @throws {TypeError} "playSoundFile requires 1 argument: path", "playSoundFile: path must be a
 * string" (also for ""), "playSoundFile: invalid path encoding".
 */
declare function playSoundFile(path: string, options?: SoundOptions | null): boolean;

/** Stops the sound that is playing. @returns whether the platform call succeeded. */
declare function stopSound(): boolean;

// ---------------------------------------------------------------------------------------------
// Process memory

/**
 * Finds a byte pattern in the game's code with the host's signature scanner, anew on each call.
 * @param signature the pattern in the host scanner's syntax: "48 8B 05 ?? ?? ?? ??".
 * @returns the address of the match, or `null` when there is none.
 * @throws {TypeError} "SigScan requires a signature string argument", "Invalid signature string".
 * @throws {InternalError} "SigScan exception: ..." when the scanner failed.
 */
declare function SigScan(signature: string): bigint | null;

/**
 * Reads one byte of process memory.
 * @returns 0 to 255.
 * @throws {TypeError} "ReadByte requires 1 argument: address (BigInt)", "ReadByte: argument must be
 * a BigInt address".
 * @throws {InternalError} "ReadByte: access violation at 0x..." when the address is unreadable.
 */
declare function ReadByte(address: bigint): number;

/**
 * Writes one byte of process memory, making its page writable for the write.
 * @param value 0 to 255.
 * @returns `true`.
 * @throws {InternalError} "PatchByte is disabled while engine is in safe mode" (before any
 * argument check), "PatchByte: VirtualProtect failed at 0x...", "PatchByte: access violation at
 * 0x...".
 * @throws {TypeError} "PatchByte requires 2 arguments: address (BigInt), value (number)",
 * "PatchByte: first argument must be a BigInt address", "PatchByte: second argument must be a
 * number (0-255)".
 * @throws {RangeError} "PatchByte: value must be in range 0-255".
 */
declare function PatchByte(address: bigint, value: number): true;

// ---------------------------------------------------------------------------------------------
// Widgets and the game thread (for library code: each waits for the game thread, at most 15 s,
// except `__umgDispatchAsync`)

/**
 * Creates a user widget of a widget class on the game thread (WidgetBlueprintLibrary.Create).
 * @param widgetClass the class, as a path ("/Game/UI/WBP_MainMenu.WBP_MainMenu_C") or a wrapper.
 * @param worldContextObject defaults to the game instance, else the player controller, else the
 * world.
 * @param owningPlayer defaults to the first player controller (to the world context when only
 * a player is given).
 * @throws {TypeError} "__umgCreateUserWidget requires: widgetClass [, worldContextObject
 * [, owningPlayer]]", "__umgCreateUserWidget: invalid class path string",
 * "__umgCreateUserWidget: expected widget class path string or UClass object".
 * @throws {ReferenceError} "__umgCreateUserWidget: class not found".
 * @throws {InternalError} "__umgCreateUserWidget failed", "__umgCreateUserWidget: could not resolve a
 * world context object", "...: UClass pointer is stale", "...: world context UObject pointer is
 * stale", "...: owning player UObject pointer is stale", "...: UMG dispatcher failed to register",
 * "Could not get JSMod instance".
 */
declare function __umgCreateUserWidget(
  widgetClass: string | UObject,
  worldContextObject?: UObject | null,
  owningPlayer?: UObject | null,
): UObject;

/**
 * Makes a copy of a user widget on the game thread, with the source as template.
 * @param outerObject defaults to the source's outer, else the game instance, player controller or
 * world.
 * @throws {TypeError} "__umgCloneUserWidget requires: sourceWidget [, outerObject]",
 * "__umgCloneUserWidget: sourceWidget must be a UObject".
 * @throws {InternalError} "__umgCloneUserWidget failed", "__umgCloneUserWidget: sourceWidget UObject
 * pointer is stale", "__umgCloneUserWidget: outer UObject pointer is stale",
 * "__umgCloneUserWidget: UMG dispatcher failed to register".
 */
declare function __umgCloneUserWidget(sourceWidget: UObject, outerObject?: UObject | null): UObject;

/**
 * Makes the widget the root of a user widget's widget tree (creating the tree when it has none),
 * on the game thread. Relies on the game-thread hand-off as `__umgConstructWidget` does.
 * @throws {TypeError} "__umgSetUserWidgetRoot requires: userWidget, rootWidget", "First argument
 * must be a UObject (UserWidget)", "Second argument must be a UObject (root widget)".
 * @throws {InternalError} "__umgSetUserWidgetRoot failed (code N)" (1: no WidgetTree property,
 * 2: no WidgetTree class, 3: the tree could not be made, 4: no RootWidget property),
 * "__umgSetUserWidgetRoot failed or timed out on the game thread" (no answer within 15 s, a fault,
 * or either widget gone by then), "__umgSetUserWidgetRoot: UserWidget pointer is stale",
 * "__umgSetUserWidgetRoot: root widget pointer is stale". Returns only when the root was set.
 */
declare function __umgSetUserWidgetRoot(userWidget: UObject, rootWidget: UObject): void;

/**
 * Constructs a widget of a UMG class inside a user widget's widget tree (creating the tree when
 * it has none), on the game thread. The widget is not placed in any panel. It relies on the
 * game-thread hand-off that the other widget functions, or the end of the first script load, set
 * up; before that it fails after the 15 s wait.
 * @param widgetClassName a class of /Script/UMG: "TextBlock", "Button", "VerticalBox".
 * @throws {TypeError} "__umgConstructWidget requires: userWidget, widgetClassName", "First argument
 * must be a UObject (UserWidget)", "Second argument must be a widget class name string".
 * @throws {InternalError} "__umgConstructWidget failed", "__umgConstructWidget: UserWidget pointer
 * is stale", "Could not get JSMod instance".
 */
declare function __umgConstructWidget(userWidget: UObject, widgetClassName: string): UObject;

/**
 * Calls an engine function on the game thread and waits for it.
 * @returns the return value, or `true` when the function has none. Output parameters are not
 * read back.
 * @throws {TypeError} "__umgDispatchSync requires: object, functionName [, ...args]", "First
 * argument must be a UObject", "Second argument must be a function name string".
 * @throws {ReferenceError} "Function not found on object".
 * @throws {InternalError} "__umgDispatchSync: ProcessEvent failed on game thread" (also after the
 * 15 s wait), "__umgDispatchSync: UObject pointer is stale", "__umgDispatchSync: UMG dispatcher
 * failed to register", "Failed to allocate params memory".
 */
declare function __umgDispatchSync(object: UObject, functionName: string, ...args: PropertyInput[]): PropertyValue;

/**
 * Queues an engine function call for the game thread and returns at once; failures there are
 * only logged.
 * @throws {TypeError} "__umgDispatchAsync requires: object, functionName [, ...args]", "First
 * argument must be a UObject", "Second argument must be a function name string".
 * @throws {ReferenceError} "Function not found on object".
 * @throws {InternalError} "__umgDispatchAsync: UObject pointer is stale", "__umgDispatchAsync: UMG
 * dispatcher failed to register", "Failed to allocate params memory".
 */
declare function __umgDispatchAsync(object: UObject, functionName: string, ...args: PropertyInput[]): void;

// ---------------------------------------------------------------------------------------------
// From the JavaScript engine itself

/** The engine's console: `log` only. */
interface Console {
  /** Writes its arguments, joined by spaces, to the process's standard output (not the host's log). */
  log(...values: unknown[]): void;
}
declare var console: Console;

/** Always empty: mods get no command-line arguments. */
declare var scriptArgs: string[];

/** Runs a function as a promise job: after the running script returns, in this tick's job pump. */
declare function queueMicrotask(callback: () => void): void;

/** A clock for measuring time in scripts. */
interface Performance {
  /** Milliseconds since the engine's context was made, with sub-millisecond resolution. */
  now(): number;
  /** The clock reading, in milliseconds, that `now()` counts from. */
  readonly timeOrigin: number;
}
declare var performance: Performance;

/** Decodes Base64 text into a string of byte values. */
declare function atob(data: string): string;
/** Encodes a string of byte values (each character below 256) as Base64. */
declare function btoa(data: string): string;

/**
 * The error the engine throws for its own state, refused operations and caught faults, and for
 * the execution budget's interrupt ("interrupted").
 */
interface InternalError extends Error {}
declare var InternalError: {
  new (message?: string): InternalError;
  (message?: string): InternalError;
  readonly prototype: InternalError;
};
