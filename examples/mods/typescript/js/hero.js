// The demo character's properties with the types this mod expects. GetProperty gives any kind a
// property can have; each reader checks the kind, so a wrong guess fails loudly here.
export function readNumber(hero, path) {
    const value = GetProperty(hero, path);
    if (typeof value !== 'number') {
        throw new TypeError(`${path} is not a number: ${String(value)}`);
    }
    return value;
}
export function readString(hero, path) {
    const value = GetProperty(hero, path);
    if (typeof value !== 'string') {
        throw new TypeError(`${path} is not a string: ${String(value)}`);
    }
    return value;
}
export function readStats(hero) {
    return {
        Strength: readNumber(hero, 'Stats.Strength'),
        Agility: readNumber(hero, 'Stats.Agility'),
        Level: readNumber(hero, 'Stats.Level'),
        CritChance: readNumber(hero, 'Stats.CritChance'),
    };
}
